#include "formats/json_tree.h"

#include "formats/numbers.h"
#include "formats/text.h"

#include <algorithm>
#include <cstring>

namespace wendrake {

namespace {

constexpr std::size_t kMaxDepth = 16;

const char kHex[] = "0123456789abcdef";

// What ends a word (a number, or a literal such as true) besides a quote:
// JSON's white space and its punctuation.
bool separates(char c) {
  return c != '\0' && std::strchr(" \t\r\n,:[]{}", c) != nullptr;
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// 2^1024 - 2^970, halfway between the largest double and 2^1024: a number
// from here up is one no double holds (it rounds to infinity).
constexpr std::string_view kPastDouble =
    "179769313486231580793728971405303415079934132710037826936173778980444968"
    "292764750946649017977587207096330286416692887910946555547851940402630657"
    "488671505820681908902000708383676273854845817711531764475730270069855571"
    "366959622842914819860834936475292719074168444365510704342711559699508093"
    "042880177904174497792";

// Whether a number, as JSON writes it, is too large for a double. Worked
// out from its digits: it is 0.DIGITS times ten to the power magnitude.
bool pastDouble(std::string_view written) {
  if (written[0] == '-')
    written.remove_prefix(1);
  std::size_t e = written.find_first_of("eE");
  std::string digits;
  std::int64_t magnitude = 0;
  bool point = false;
  for (char c : written.substr(0, e)) {
    if (c == '.')
      point = true;
    else if (!digits.empty() || c != '0')
      digits += c, magnitude += point ? 0 : 1;
    else if (point)
      --magnitude; // a zero after the point, before the first digit
  }
  while (!digits.empty() && digits.back() == '0')
    digits.pop_back();
  if (digits.empty())
    return false;
  if (e != std::string_view::npos) {
    std::string_view exponent = written.substr(e + 1);
    bool down = exponent[0] == '-';
    std::int64_t shift = 0;
    for (char c : exponent) // far past any text's length is far enough
      if (isDigit(c))
        shift = std::min<std::int64_t>(shift * 10 + (c - '0'), 1 << 30);
    magnitude += down ? -shift : shift;
  }
  std::int64_t limit = static_cast<std::int64_t>(kPastDouble.size());
  return magnitude != limit ? magnitude > limit
                            : std::string_view(digits) >= kPastDouble;
}

// Reads one document, a token at a time, each read as the grammar asks
// for it: what is wrong is found where a reader reading forward finds it.
// A NUL byte ends the text the reader sees, as it ends a C string.
class Reader {
public:
  Reader(std::string_view text, Limits limits)
      : text_(text), end_(std::min(text.find('\0'), text.size())),
        limits_(limits) {}

  std::optional<InputProblem> read(Node &root) {
    bool whole = skipMark() && next() && value() && next() &&
                 (token_ == kEnd || unexpected(start_));
    // What follows a NUL byte must not be passed over in silence.
    if (!whole && syntax_->at < end_)
      return syntax_;
    if (end_ < text_.size())
      return InputProblem{end_, "a NUL byte, which no document holds"};
    if (!whole)
      return syntax_;
    root = std::move(root_);
    return std::nullopt;
  }

private:
  // A token: its first byte for punctuation, or one of these.
  static constexpr char kEnd = 0, kString = '"', kScalar = 'v';

  char at(std::size_t k) const { return k < end_ ? text_[k] : '\0'; }

  bool fail(std::size_t at, std::string what) {
    syntax_ = InputProblem{at, std::move(what)};
    return false;
  }
  bool endsTooSoon() { return fail(end_, "the document ends too soon"); }

  // A byte order mark, as an editor may begin a document with.
  bool skipMark() {
    if (at(0) != '\xef')
      return true;
    for (std::size_t k = 1; k < 3; ++k)
      if (at(k) != "\xef\xbb\xbf"[k])
        return k >= end_ ? endsTooSoon() : unexpected(0);
    pos_ = 3;
    return true;
  }

  // ---- Tokens ----

  bool next() {
    while (pos_ < end_ && std::strchr(" \t\r\n", text_[pos_]))
      ++pos_;
    start_ = pos_;
    // A token that runs on from a number or a literal, with nothing
    // between, is one word with it.
    if (start_ != wordEnd_ || start_ == end_ || separates(text_[start_]) ||
        text_[start_] == '"')
      wordStart_ = start_;
    wordEnd_ = std::string_view::npos;
    if (pos_ == end_) {
      token_ = kEnd;
      return true;
    }
    char c = text_[pos_];
    if (std::strchr("{}[]:,", c)) {
      token_ = c;
      ++pos_;
      return true;
    }
    if (c == '"') {
      token_ = kString;
      return readString();
    }
    token_ = kScalar;
    if (!(c == '-' || isDigit(c) ? readNumber() : readLiteral()))
      return false;
    wordEnd_ = pos_;
    return true;
  }

  bool readLiteral() {
    static const struct {
      std::string_view word;
      Node::Kind kind;
      bool truth;
    } kLiterals[] = {{"true", Node::Boolean, true},
                     {"false", Node::Boolean, false},
                     {"null", Node::Null, false}};
    for (const auto &literal : kLiterals) {
      if (literal.word[0] != text_[pos_])
        continue;
      for (std::size_t k = 1; k < literal.word.size(); ++k)
        if (at(pos_ + k) != literal.word[k])
          return pos_ + k >= end_ ? endsTooSoon() : unexpected(start_);
      pos_ += literal.word.size();
      scalar_ = {literal.kind, 0, 0, literal.truth, {}};
      return true;
    }
    return unexpected(start_);
  }

  // A number, read as far as the grammar lets it run: what follows is the
  // next token's.
  bool readNumber() {
    std::size_t p = pos_;
    auto digits = [&] {
      if (!isDigit(at(p)))
        return false;
      while (isDigit(at(p)))
        ++p;
      return true;
    };
    if (at(p) == '-')
      ++p;
    bool read = at(p) == '0' ? (++p, true) : digits();
    if (read && at(p) == '.')
      ++p, read = digits();
    if (read && (at(p) == 'e' || at(p) == 'E')) {
      ++p;
      if (at(p) == '+' || at(p) == '-')
        ++p;
      read = digits();
    }
    if (!read)
      return p >= end_ ? endsTooSoon() : unexpected(start_);
    pos_ = p;
    takeNumber(text_.substr(start_, p - start_));
    return true;
  }

  // An integer that 64 bits hold is kept as one; any other number as it
  // is written.
  void takeNumber(std::string_view written) {
    bool negative = written[0] == '-';
    if (written.find_first_of(".eE") == std::string_view::npos) {
      std::uint64_t magnitude = 0;
      bool fits = true;
      for (char c : written.substr(negative ? 1 : 0)) {
        auto digit = static_cast<std::uint64_t>(c - '0');
        fits = fits && magnitude <= (UINT64_MAX - digit) / 10;
        magnitude = magnitude * 10 + digit;
      }
      if (fits && !negative) {
        scalar_ = {Node::Unsigned, 0, magnitude, false, {}};
        return;
      }
      if (fits && magnitude <= std::uint64_t{1} << 63) {
        scalar_ = {Node::Signed,
                   static_cast<std::int64_t>(0 - magnitude),
                   0,
                   false,
                   {}};
        return;
      }
    }
    scalar_ = {Node::Fraction, 0, 0, false, std::string(written)};
  }

  bool readString() {
    std::string value;
    std::size_t p = pos_ + 1;
    for (;;) {
      if (p >= end_)
        return endsTooSoon();
      auto c = static_cast<unsigned char>(text_[p]);
      if (c == '"')
        break;
      if (c < 0x20)
        return fail(p, std::string("a control character in a string (write "
                                   "it as \\u00") +
                           kHex[c >> 4] + kHex[c & 15] + ")");
      if (c == '\\') {
        if (!readEscape(p, value))
          return false;
        continue;
      }
      char32_t point;
      std::size_t length =
          c < 0x80 ? 1 : utf8Sequence(text_.substr(p, end_ - p), point);
      if (length == 0)
        return fail(p, "a byte that is not UTF-8 in a string");
      value.append(text_.substr(p, length));
      p += length;
    }
    pos_ = p + 1;
    string_ = std::move(value);
    return true;
  }

  // Four hexadecimal digits from k, as a UTF-16 unit; none where they are
  // not there.
  std::optional<char32_t> unitAt(std::size_t k) const {
    char32_t unit = 0;
    for (std::size_t d = k; d < k + 4; ++d) {
      int digit = d < end_ ? digitValue(text_[d]) : 16;
      if (digit > 15)
        return std::nullopt;
      unit = unit << 4 | static_cast<char32_t>(digit);
    }
    return unit;
  }

  // The escape whose backslash is at p, added to value; p moves past it.
  // A surrogate without its other half is told at the escape of its
  // first.
  bool readEscape(std::size_t &p, std::string &value) {
    static const char kWritten[] = "\"\\/bfnrt", kMeant[] = "\"\\/\b\f\n\r\t";
    std::size_t backslash = p;
    char c = at(p + 1);
    if (c != 'u') {
      const char *found = c ? std::strchr(kWritten, c) : nullptr;
      if (!found)
        return badEscape(backslash);
      value += kMeant[found - kWritten];
      p += 2;
      return true;
    }
    std::optional<char32_t> unit = unitAt(p + 2);
    if (!unit || (*unit >= 0xdc00 && *unit <= 0xdfff))
      return badEscape(backslash);
    p += 6;
    char32_t point = *unit;
    if (point >= 0xd800 && point <= 0xdbff) {
      if (at(p) != '\\' || at(p + 1) != 'u')
        return badEscape(backslash);
      std::optional<char32_t> low = unitAt(p + 2);
      if (!low)
        return badEscape(p);
      if (*low < 0xdc00 || *low > 0xdfff)
        return badEscape(backslash);
      point = 0x10000 + ((point - 0xd800) << 10) + (*low - 0xdc00);
      p += 6;
    }
    appendUtf8(value, point);
    return true;
  }

  bool badEscape(std::size_t at) {
    return fail(at, placePrefix() + "a bad escape in a string");
  }

  // ---- Values ----

  // The value the token read begins.
  bool value() {
    switch (token_) {
    case '{':
      return object();
    case '[':
      return array();
    case kString: {
      Node *node = add(Node::String);
      return node && (node->text = std::move(string_), true);
    }
    case kScalar:
      return scalar();
    default:
      return unexpected(start_);
    }
  }

  bool scalar() {
    // A number too large for a double, such as 1e400, is no syntax
    // error: it is out of range for the field it is given to.
    if (scalar_.kind == Node::Fraction && pastDouble(scalar_.text))
      return fail(start_, placePrefix() + "out of range");
    Node *node = add(scalar_.kind);
    if (!node)
      return false;
    node->integer = scalar_.integer;
    node->natural = scalar_.natural;
    node->truth = scalar_.truth;
    node->text = std::move(scalar_.text);
    return true;
  }

  bool object() {
    if (!open(Node::Object) || !next())
      return false;
    Node &object = *open_.back();
    if (token_ == '}')
      return close();
    for (;;) {
      if (token_ != kString)
        return unexpected(start_);
      object.keys.push_back(std::move(string_));
      object.keyAt.push_back(start_);
      if (!next())
        return false;
      if (token_ != ':')
        return unexpected(start_);
      if (!next() || !value() || !next())
        return false;
      if (token_ == '}')
        return close();
      if (token_ != ',')
        return unexpected(start_);
      if (!next())
        return false;
    }
  }

  bool array() {
    if (!open(Node::Array) || !next())
      return false;
    if (token_ == ']')
      return close();
    for (;;) {
      if (!value() || !next())
        return false;
      if (token_ == ']')
        return close();
      if (token_ != ',')
        return unexpected(start_);
      if (!next())
        return false;
    }
  }

  // The new node, or none when the document holds too many.
  Node *add(Node::Kind kind) {
    if (++values_ > limits_.values) {
      fail(start_, limits_.tooMany);
      return nullptr;
    }
    Node *node;
    if (open_.empty()) {
      node = &root_;
    } else {
      open_.back()->children.emplace_back();
      node = &open_.back()->children.back();
    }
    node->kind = kind;
    node->at = start_;
    return node;
  }
  bool open(Node::Kind kind) {
    if (open_.size() == kMaxDepth)
      return fail(start_, "nested too deeply");
    Node *node = add(kind);
    if (node)
      open_.push_back(node);
    return node != nullptr;
  }
  bool close() {
    open_.pop_back();
    return true;
  }

  // ---- What is wrong ----

  // Where the value being read stands, as "playerStats.HP: " or
  // "playerItems.3: ", or nothing at the top. An open container other than
  // the innermost already holds the value being read as its last child;
  // the innermost holds it not yet, and an object whose key is being read
  // stands for the place itself.
  std::string placePrefix() const {
    std::string path;
    for (std::size_t k = 0; k < open_.size(); ++k) {
      const Node &node = *open_[k];
      bool innermost = k + 1 == open_.size();
      std::size_t index = node.children.size() - (innermost ? 0 : 1);
      if (node.kind == Node::Object && node.keys.size() == index)
        break;
      if (!path.empty())
        path += '.';
      path += node.kind == Node::Object ? echoed(node.keys[index])
                                        : std::to_string(index);
    }
    return path.empty() ? path : path + ": ";
  }

  // What stands at byte at where another token was wanted, told whole: a
  // word, a string to its closing quote, one character otherwise. A word
  // that runs on from a number or a literal is told from its start:
  // "12abc", "truex".
  bool unexpected(std::size_t at) {
    if (at == start_)
      at = wordStart_;
    if (at >= text_.size())
      return fail(at, "the document ends too soon");
    std::string_view rest = text_.substr(at);
    char32_t point;
    // A byte that begins no character is shown alone.
    std::size_t shown = std::max<std::size_t>(utf8Sequence(rest, point), 1);
    if (rest[0] == '"') {
      std::size_t end = rest.find('"', 1);
      shown = end == std::string_view::npos ? 1 : end + 1;
    } else if (!separates(rest[0])) {
      shown = std::min(rest.find_first_of(" \t\r\n,:[]{}\""), rest.size());
    }
    std::string found = visible(rest.substr(0, shown));
    if (open_.empty() && values_ > 0)
      return fail(at, "'" + found + "' after the end of the document");
    return fail(at, "unexpected '" + found + "'");
  }

  std::string_view text_;
  std::size_t end_; // the first NUL byte, or the text's end
  Limits limits_;
  std::size_t pos_ = 0;

  char token_ = kEnd;
  std::size_t start_ = 0; // where the token read begins
  std::string string_;    // a string token's text
  struct {
    Node::Kind kind;
    std::int64_t integer;
    std::uint64_t natural;
    bool truth;
    std::string text;
  } scalar_{}; // a number's or a literal's value
  // Where the word the token read is part of begins, and where the last
  // token ends if it is a number or a literal.
  std::size_t wordStart_ = 0;
  std::size_t wordEnd_ = std::string_view::npos;

  Node root_;
  std::vector<Node *> open_;
  std::size_t values_ = 0;
  std::optional<InputProblem> syntax_;
};

} // namespace

std::optional<InputProblem> readTree(std::string_view text, Limits limits,
                                     Node &root) {
  return Reader(text, limits).read(root);
}

} // namespace wendrake

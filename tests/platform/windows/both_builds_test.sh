#!/bin/sh
# The same command lines on the Linux program and on Wendrake.exe under
# wine: each starts in a folder of its own holding the same files, and both
# must print the same bytes on standard output and standard error, end with
# the same status, and leave the same files.
#
#   sh both_builds_test.sh LINUX_PROGRAM WINDOWS_PROGRAM HOLDER [PART]
#
# HOLDER is temporary_holder.exe, which holds a file open as a game may.
# PART is "alike" (the same command lines, locks and runs at once) or
# "keeping" (what keeps every backup), to run one of the two; both where
# it is not given.
set -u
part=${4:-all}
export WINEDEBUG=-all
# Both name simple backups alike (Windows's own suffix is ".bak").
export SIMPLE_BACKUP_SUFFIX='~'
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# Copies of both programs where any user may run them: the checkout may be
# in a folder that only its owner may enter, as many homes are.
chmod 755 "$work"
mkdir "$work/programs"
cp "$1" "$work/programs/Wendrake" && cp "$2" "$work/programs/Wendrake.exe" &&
  cp "$3" "$work/programs/holder.exe" || exit 2
chmod 755 "$work/programs" "$work/programs/Wendrake" "$work/programs/Wendrake.exe"
linux=$work/programs/Wendrake
windows=$work/programs/Wendrake.exe
holder=$work/programs/holder.exe

# The starting folder, made by the Linux program from readable values.
prepare() {
  mkdir "$1" && cd "$1" || exit 2
  "$linux" -o a.sav -name Sample -x 11 -y -12 -map 3 -hp 100 -gold 7 \
    -time 123456 -item 3 9 -chest 0 1 >/dev/null
  "$linux" -o b.sav -name Other -hp 50 -equip ARMOR 2 >/dev/null
  printf '{"posX": 5, "playerItems": {"2": 8}}' >doc.json
  printf '{"posX": 5,, "posY": 1}' >bad.json
  head -c 3000 /dev/zero | tr '\0' n >notes.txt
  mkdir dir.sav
  cd .. || exit 2
}

# What a folder holds, one line to a file: its name and a digest.
listing() {
  (cd "$1" && find . -type f | LC_ALL=C sort |
    while read -r name; do
      printf '%s %s\n' "$name" "$(cksum <"$name")"
    done)
}

failed=0
# Each build's folder is in base: the machine's own file system, or a card.
# Where given, setup is run in the folder first, beside the run.
base=$work setup=
check() {
  for side in linux windows; do
    rm -rf "$base/$side"
    prepare "$base/$side"
    (
      cd "$base/$side" || exit 2
      eval "$setup"
      if [ $side = linux ]; then
        "$linux" "$@"
      else
        wine "$windows" "$@"
      fi >"$work/$side.out" 2>"$work/$side.err" </dev/null
      echo $? >"$work/$side.status"
      wait
    )
    listing "$base/$side" >"$work/$side.files"
  done
  # Each names the manual it comes with, in the last line of --help, and
  # its own suffix of simple backups where none is set.
  for side in linux windows; do
    sed '/^Full documentation: /d; /SIMPLE_BACKUP_SUFFIX after the name/d' \
      "$work/$side.out" >"$work/$side.cut"
    mv "$work/$side.cut" "$work/$side.out"
  done
  for what in out err status files; do
    if ! cmp -s "$work/linux.$what" "$work/windows.$what"; then
      echo "Wendrake $*: the $what differ:"
      diff "$work/linux.$what" "$work/windows.$what" | head -20
      failed=1
    fi
  done
}

prefix2=$work/prefix2
WINEPREFIX=$prefix2 wine "$windows" --version >/dev/null 2>&1
edit_with() {
  case $1 in
  linux) shift && "$linux" "$@" ;;
  windows) shift && wine "$windows" "$@" ;;
  windows2) shift && WINEPREFIX=$prefix2 wine "$windows" "$@" ;;
  esac
}
lists=$(printf -- '-list %.0s' $(seq 1 400))

if [ "$part" != keeping ]; then
check
check --help
check --version
check a.sav -hp 5
check -o a.sav -list
check -o a.sav -json
check -o a.sav -hp 50 -name Hero -x 0x10 -y -5 -time -1 -list -json
check -o a.sav -equip potion 3 -chest 4 1 -schest 4 -schest 5 -list
check -o a.sav -allitems 99 -allchests 1 -diff b.sav
check -o a.sav -hp 0xFFFFFFFF -mp 2147483648 -x 1
check -o a.sav -item 45 7 -item 3 -5 -equip WEAPON_LANCE 1
check -o a.sav -chest 4 2 -hp 9
check -o dir.sav -hp 5
check -o missing/a.sav -hp 5
check -hp 5 -list
check -backup -o a.sav -hp 1 -o a.sav -hp 2
check -o a.sav -import doc.json -diff b.sav
check -o a.sav -import bad.json
check -o a.sav -import missing.json
check -dry -o a.sav -import doc.json -o b.sav -hp 1
check -o notes.txt -hp 1
check -o a.sav -diff dir.sav -diff notes.txt
# Another user's save in the player's folder, run by the player (nobody),
# with a wine prefix of their own: refused by both in the same words, and
# left as it was. Each row is the save's mode and the folder's; wine shows
# a Windows program no sticky bit.
if [ "$(id -u)" -eq 0 ] && command -v setpriv >/dev/null 2>&1; then
  mkdir -p "$work/nobody/home" && chown 65534:65534 "$work/nobody/home"
  chmod 755 "$work" "$work/nobody"
  as_nobody="setpriv --reuid=65534 --regid=65534 --clear-groups env HOME=$work/nobody/home WINEPREFIX=$work/nobody/home/prefix"
  for row in "644 777" "666 1777"; do
    set -- $row
    for side in linux windows; do
      folder=$work/nobody/$side
      rm -rf "$folder" && mkdir "$folder" && chmod "$2" "$folder"
      "$linux" -o "$folder/a.sav" -hp 1 >/dev/null && chmod "$1" "$folder/a.sav"
      (
        cd "$folder" || exit 2
        if [ $side = linux ]; then
          $as_nobody "$linux" -o a.sav -hp 5
        else
          $as_nobody wine "$windows" -o a.sav -hp 5
        fi >../$side.out 2>../$side.told </dev/null
        echo $? >../$side.status
        # Wine says so where it makes the player's prefix.
        grep -v '^wine: ' ../$side.told >../$side.err
      )
      listing "$folder" >"$work/nobody/$side.files"
    done
    for what in err status files; do
      if ! cmp -s "$work/nobody/linux.$what" "$work/nobody/windows.$what"; then
        echo "another user's $1 save in a $2 folder, run by a player:" \
          "the $what differ:"
        diff "$work/nobody/linux.$what" "$work/nobody/windows.$what" | head -5
        failed=1
      fi
    done
  done
fi

# One lock across both builds, and across two wine prefixes: a run holds
# a save it will edit, its output not read yet, while a run of the other
# build (or of another prefix) edits the same save. The second waits for
# the first, and both edits are kept.

for pair in "linux windows" "windows linux" "windows windows2"; do
  set -- $pair
  rm -rf "$work/lock" && prepare "$work/lock"
  (
    cd "$work/lock" || exit 2
    # The first byte read tells that the holder has the save, and is
    # printing; the rest waits, so that it holds the save for seconds.
    { edit_with "$1" -o a.sav $lists -hp 1; echo $? >first.status; } |
      { head -c 1 >/dev/null; touch holding; sleep 6; cat >/dev/null; } &
    for _ in $(seq 1 600); do
      [ -e holding ] && break
      sleep 0.1
    done
    edit_with "$2" -o a.sav -gold 5 >/dev/null 2>second.err
    echo $? >second.status
    wait
    "$linux" -o a.sav -list | grep -E '^(HP|Gold):' | tr '\n' ' ' >kept
  )
  kept=$(cat "$work/lock/kept")
  statuses="$(cat "$work/lock/first.status") $(cat "$work/lock/second.status")"
  if [ "$kept" != "HP: 1 Gold: 5 " ] || [ "$statuses" != "0 0" ]; then
    echo "$1 holding a save while $2 edits it: kept $kept; statuses $statuses"
    cat "$work/lock/second.err"
    failed=1
  fi
done

# Runs of both builds, and of two prefixes, at once on one save: a long
# run of one, writing again and again, and short runs of the other, each
# setting an item of its own. Every run waits for the others, none is
# refused, and every edit is in the save at the end: in a folder of the
# machine's own file system, and on an exFAT card (FUSE), as Steam Deck
# players keep their games. WENDRAKE_ROUNDS sets the rounds of each pair.
places=$work card=
if [ "$(id -u)" -eq 0 ] && command -v mkfs.exfat >/dev/null 2>&1 &&
  command -v mount.exfat-fuse >/dev/null 2>&1; then
  truncate -s 32M "$work/card.img" && mkfs.exfat "$work/card.img" >/dev/null &&
    card=$(losetup -f --show "$work/card.img") && mkdir "$work/card" &&
    mount.exfat-fuse "$card" "$work/card" >/dev/null 2>&1 &&
    places="$places $work/card"
  # Let go before the folder goes, once wine has let go of the card.
  trap 'wineserver -w; WINEPREFIX=$prefix2 wineserver -w
    umount "$work/card" 2>/dev/null || umount -l "$work/card"
    losetup -d "$card" 2>/dev/null
    rm -rf "$work"' EXIT
  [ "$places" = "$work" ] && echo "no exFAT card here: its rows are not run"
fi
rounds=${WENDRAKE_ROUNDS:-2}
long=$(printf -- '-hp %s -list ' $(seq 1 80))
for place in $places; do
  for pair in "linux windows" "windows linux" "windows windows2"; do
    set -- $pair
    for round in $(seq 1 "$rounds"); do
      # A folder of its own each time: on the card, wine may still hold a
      # file of the last one for a moment.
      many=$place/many-$1-$2-$round
      mkdir "$many" || exit 2
      (
        cd "$many" || exit 2
        "$linux" -o s.sav -hp 1 >/dev/null
        { edit_with "$1" -o s.sav $long >/dev/null 2>long.err; echo $? >long.status; } &
        for k in 1 2 3 4 5 6; do
          { edit_with "$2" -o s.sav -item $k $((k + 10)) >/dev/null 2>short$k.err
            echo $? >short$k.status; } &
        done
        wait
      )
      for k in 1 2 3 4 5 6; do
        status=$(cat "$many/short$k.status")
        held=$("$linux" -o "$many/s.sav" -json | tr -d ' \n' |
          sed 's/.*"playerItems":\[\([^]]*\)\].*/\1/' | cut -d, -f$((k + 1)))
        if [ "$status" != 0 ] || [ "$held" != $((k + 10)) ]; then
          echo "in $place, $1 writing while $2 edits item $k: status $status," \
            "item $k holds $held"
          cat "$many/short$k.err"
          failed=1
        fi
      done
      if [ "$(cat "$many/long.status")" != 0 ]; then
        echo "in $place, $1 writing while $2 edits: the long run failed"
        cat "$many/long.err"
        failed=1
      fi
    done
  done
done

# A save's owner and mode, kept or the run refused: under wine, a run makes
# its new file as Unix makes one, which may give it to the user who runs it
# or let others read it.
if [ "$(id -u)" -eq 0 ]; then
  for row in "644 root 0" "600 root 1" "664 nobody 1"; do
    set -- $row
    rm -rf "$work/kept" && mkdir "$work/kept"
    "$linux" -o "$work/kept/a.sav" -hp 1 >/dev/null
    chmod "$1" "$work/kept/a.sav" && chown "$2" "$work/kept/a.sav"
    (cd "$work/kept" && wine "$windows" -o a.sav -hp 5 >/dev/null 2>err
      echo $? >status)
    after=$(stat -c '%a %U' "$work/kept/a.sav")
    if [ "$after" != "$1 $2" ] || [ "$(cat "$work/kept/status")" != "$3" ]; then
      echo "a $1 save of $2's, edited by root under wine: now $after," \
        "status $(cat "$work/kept/status")"
      cat "$work/kept/err"
      failed=1
    fi
  done
fi

# From a Unix terminal, as Linux and Steam Deck players run it: no wait for
# a key, and nothing but the program's own output in a file it writes to;
# a bare name is no double-click's save, and gets the classic help.
export TERM=${TERM:-xterm}
rm -rf "$work/tty" && prepare "$work/tty"
(
  cd "$work/tty" || exit 2
  "$linux" -o a.sav -json >linux.json
  timeout 60 script -qec "wine '$windows' -o a.sav -json >windows.json" \
    /dev/null </dev/null >/dev/null
  # Wine's console shows and hides the cursor around what it prints.
  escape=$(printf '\033')
  timeout 60 script -qec "wine '$windows' a.sav" /dev/null </dev/null |
    tr -d '\r' | sed "s/$escape\[?25[hl]//g" >windows.help
  # A console shows a tab as the spaces to the next stop.
  "$linux" a.sav | expand >linux.help
) || failed=1
# A console shows each character whole, however the program's output is cut
# into writes: a long name of two-byte letters, listed many times.
(
  cd "$work/tty" || exit 2
  name=$(printf 'É%.0s' $(seq 1 120))
  "$linux" -o long.sav -name "$name" >/dev/null
  lists=$(printf -- '-list %.0s' $(seq 1 60))
  timeout 60 script -qec "wine '$windows' -o long.sav $lists" /dev/null \
    </dev/null >windows.lists
) || failed=1
if grep -q "$(printf '\357\277\275')" "$work/tty/windows.lists"; then
  echo "wine from a terminal: a character is shown broken"
  failed=1
fi
if ! cmp -s "$work/tty/linux.json" "$work/tty/windows.json"; then
  echo "wine from a terminal, -json into a file: the documents differ:"
  diff "$work/tty/linux.json" "$work/tty/windows.json" | head -5
  failed=1
fi
if ! cmp -s "$work/tty/linux.help" "$work/tty/windows.help"; then
  echo "wine from a terminal, a bare name: the help differs:"
  diff "$work/tty/linux.help" "$work/tty/windows.help" | head -5
  failed=1
fi
fi

# Wendrake.exe keeps every backup, beside the Linux build: where another
# program holds the save, where two saves differ only by case, on a FAT
# card, through a FIFO, and at Ctrl-C.
if [ "$part" != alike ]; then
# Two saves whose names differ only by case, which a Linux folder keeps
# apart: Wendrake.exe, which would give the two one set of backup names,
# refuses to write either, with both names and nothing made, and reads
# either as ever; the Linux build edits each, with backups of its own.
for method in simple numbered; do
  rm -rf "$work/case" && prepare "$work/case"
  (
    cd "$work/case" || exit 2
    export VERSION_CONTROL=$method
    "$linux" -o a.sav -backup -hp 1 -o A.SAV -name Twin -hp 50 >/dev/null
    listing . >../case.before
    wine "$windows" -o A.SAV -backup -hp 51 >/dev/null 2>../case.err
    echo $? >../case.status
    wine "$windows" -o A.SAV -list | sed -n 's/^HP: //p' >../case.read
    listing . >../case.after
  )
  told="Wendrake: A.SAV: its folder holds a.sav too: a name that differs only by case, which shares every backup name with this one on Windows; rename one of the two"
  if [ "$(cat "$work/case.status")" != 1 ] || [ "$(cat "$work/case.err")" != "$told" ] ||
    ! cmp -s "$work/case.before" "$work/case.after" ||
    [ "$(cat "$work/case.read")" != 50 ]; then
    echo "a.sav and A.SAV in one folder, $method backups: Wendrake.exe" \
      "wrote or said otherwise"
    cat "$work/case.err"
    diff "$work/case.before" "$work/case.after"
    failed=1
  fi
  if ! (cd "$work/case" && VERSION_CONTROL=$method "$linux" -o A.SAV -backup -hp 52 >/dev/null) ||
    [ "$(cd "$work/case" && ls A.SAV?* | wc -l)" != 1 ]; then
    echo "a.sav and A.SAV in one folder, $method backups: the Linux build" \
      "kept no backup of A.SAV's own"
    failed=1
  fi
done

# A document through a FIFO whose writer comes only once the run has
# started: both wait for it.
setup='mkfifo doc.fifo; { sleep 1.5; timeout 30 sh -c "cat doc.json >doc.fifo"; } &'
check -o a.sav -import doc.fifo -list
setup=

# On a FAT card through FUSE, which keeps no modes and takes no chmod, an
# existing save is edited and backed up by both alike.
if [ "$(id -u)" -eq 0 ] && command -v fusefat >/dev/null 2>&1 &&
  command -v mkfs.vfat >/dev/null 2>&1; then
  truncate -s 32M "$work/fat.img" && mkfs.vfat "$work/fat.img" >/dev/null &&
    mkdir "$work/fat" && fusefat -o rw+ "$work/fat.img" "$work/fat" >/dev/null 2>&1
  if mountpoint -q "$work/fat"; then
    base=$work/fat
    check -o a.sav -hp 5
    check -backup -o a.sav -hp 1 -o a.sav -hp 2 -o b.sav -mp 3
    export VERSION_CONTROL=numbered
    check -backup -o a.sav -hp 1 -o notes.txt -hp 2
    unset VERSION_CONTROL
    base=$work
    umount "$work/fat" 2>/dev/null || umount -l "$work/fat"
  else
    echo "no FAT card through FUSE here: its rows are not run"
  fi
fi
# A save that another program holds, shared even for its deletion: a run
# of Wendrake.exe is refused, and then a run of the Linux build, and one of
# Wendrake.exe in another prefix, which cannot see the holder, edit it.
# When the holder lets go, no name goes with it: each backup stays, with
# the save as it was before the run that made it, and a numbered one
# leaves no gap. The holder and the refused run share a prefix of their
# own, whose server the test waits for, as no other test uses it.
held_prefix=$work/prefix-held
WINEPREFIX=$held_prefix wine "$windows" --version >/dev/null 2>&1
for method in simple numbered; do
  for next in linux windows2; do
    rm -rf "$work/held" && prepare "$work/held"
    (
      cd "$work/held" || exit 2
      export VERSION_CONTROL=$method
      "$linux" -o a.sav -backup -hp 33 >/dev/null
      before=$(cksum <a.sav)
      mkfifo held.in
      WINEPREFIX=$held_prefix wine "$holder" hold a.sav <held.in >held.out &
      exec 3>held.in
      for _ in $(seq 1 100); do
        grep -q ready held.out 2>/dev/null && break
        sleep 0.1
      done
      WINEPREFIX=$held_prefix wine "$windows" -o a.sav -backup -hp 5 \
        >/dev/null 2>refused.err
      refused=$?
      edit_with "$next" -o a.sav -backup -hp 6 >/dev/null 2>next.err
      echo $? >next.status
      rm -f held.out
      listing . >../held.kept
      exec 3>&-
      wait
      WINEPREFIX=$held_prefix wineserver -w
      rm held.in
      listing . >../held.after
      if [ $refused = 0 ] || ! cmp -s ../held.kept ../held.after; then
        echo "a held save, refused ($refused) and then edited by $next," \
          "$method backups: names went when the holder let go"
        cat refused.err next.err
        diff ../held.kept ../held.after
        exit 1
      fi
      newest=$(ls a.sav~ 2>/dev/null || ls a.sav.~*~ | sort -t~ -k2 -n | tail -1)
      if [ "$(cat next.status)" = 0 ] && [ "$(cksum <"$newest")" != "$before" ]; then
        echo "a held save edited by $next, $method backups: $newest is not" \
          "the save as it was"
        exit 1
      fi
    ) || failed=1
  done
done
# Ctrl-C at moments across a run of Wendrake.exe that writes the save again
# and again and keeps a backup, from wine's start to the run's end: every
# run ends, the save is whole (as it was, or as one of its writes left
# it), and the next run leaves nothing beside it but the backup, which is
# the save as it was.
long=$(printf -- '-hp %s -list ' $(seq 1 200))
for delay in 0.05 0.2 0.35 0.5 0.65 0.8 0.95 1.2; do
  rm -rf "$work/ctrl-c" && prepare "$work/ctrl-c"
  (
    cd "$work/ctrl-c" || exit 2
    rm -rf b.sav doc.json bad.json notes.txt dir.sav
    before=$(cksum <a.sav)
    wine "$windows" -o a.sav -backup $long >/dev/null 2>run.err </dev/null &
    run=$!
    sleep "$delay"
    kill -INT $run 2>/dev/null
    for _ in $(seq 1 100); do
      kill -0 $run 2>/dev/null || break
      sleep 0.1
    done
    if kill -0 $run 2>/dev/null; then
      echo "Ctrl-C after ${delay} s: the run did not end"
      kill -KILL $run
      exit 1
    fi
    wait $run
    hp=$("$linux" -o a.sav -list | sed -n "s/^HP: //p")
    "$linux" -o a.sav -mp 1 >/dev/null 2>next.err
    rm run.err next.err
    names=$(ls -A | tr '\n' ' ')
    if [ "$names" != "a.sav " ] && [ "$names" != "a.sav a.sav~ " ]; then
      echo "Ctrl-C after ${delay} s: left $names"
      exit 1
    fi
    if [ -e a.sav~ ] && [ "$(cksum <a.sav~)" != "$before" ]; then
      echo "Ctrl-C after ${delay} s: the backup is not the save as it was"
      exit 1
    fi
    case $hp in 100 | [1-9] | [1-9][0-9] | 1[0-9][0-9] | 200) ;;
    *) echo "Ctrl-C after ${delay} s: the save holds HP $hp" && exit 1 ;;
    esac
  ) || failed=1
done

fi
exit $failed

#!/usr/bin/env bash
# Sources the bash completion and checks what it offers, against what the
# program itself says it takes.
set -u
script=$1 wendrake=$2
source "$script"
status=0

# What the completion offers for the words of a command line, the last
# being the one completed, sorted and on one line.
offers() {
    COMP_WORDS=("$@")
    COMP_CWORD=$(($# - 1))
    _Wendrake
    printf '%s\n' "${COMPREPLY[@]}" | sort | paste -sd ' '
}

expect() {
    local title=$1 want=$2 got
    shift 2
    got=$(offers "$@")
    if [ "$got" != "$want" ]; then
        echo "$title: offered '$got', wanted '$want'"
        status=1
    fi
}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
touch a.sav "b c.sav" hero.json

# Every option the help lists, but those that stand as the first entry alone.
every=$("$wendrake" --help | sed -n '/^As the first entry alone:/q; s/^  \(--*[a-z]*\).*/\1/p' |
    sort | paste -sd ' ')
slots=$("$wendrake" --quiet -o none.sav -json |
    sed -n '/"equipedItems"/,/}/s/^ *"\([A-Z_]*\)".*/\1/p' | sort | paste -sd ' ')
[ -n "$every" ] && [ -n "$slots" ] || { echo "no options or slots from $wendrake"; exit 1; }

expect "every option" "$every" Wendrake -o a.sav -
expect "a first argument" "$(printf '%s\n' $every --help --version --names-template | sort | paste -sd ' ')" Wendrake -
expect "-ma" "-map -maxhp -maxmp" Wendrake -ma
expect "-o" "a.sav b c.sav hero.json" Wendrake -o ""
expect "-import" "hero.json" Wendrake -o a.sav -import h
expect "-equip" "$slots" Wendrake -o a.sav -equip ""
expect "-equip W" "WEAPON WEAPON_AXE WEAPON_BOW WEAPON_CLUB WEAPON_DAGGER WEAPON_GUN WEAPON_SPEAR WEAPON_STAFF WEAPON_SWORD" Wendrake -equip W
expect "-equip w" "weapon weapon_axe weapon_bow weapon_club weapon_dagger weapon_gun weapon_spear weapon_staff weapon_sword" Wendrake -equip w
expect "a value" "" Wendrake -hp 5
for name in Wendrake wendrake; do
    complete -p "$name" 2>/dev/null | grep -q -- "-F _Wendrake" ||
        { echo "no completion for $name"; status=1; }
done
exit $status

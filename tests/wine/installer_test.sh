#!/usr/bin/env bash
# Tests the Windows installer under Wine, in a fresh prefix of its own:
#   - a silent install (/S) puts btthermo.exe and uninstall.exe into
#     %LOCALAPPDATA%\Programs\btthermo, a shortcut into the user's Start menu
#     and the uninstaller's entry into HKCU;
#   - the installed program starts from there, shows its window and is closed
#     (installed_program_e2e_driver.exe); while it runs, a silent uninstall
#     refuses and changes nothing;
#   - a silent uninstall removes the program, the shortcut, the entry and the
#     program's autostart value, and keeps the user's settings and files and
#     other programs' autostart values;
#   - after a new install, a silent uninstall with /PURGE removes the
#     settings and files too.
#
#   tests/wine/installer_test.sh SETUP_EXE CHECK_EXE PROGRAM_EXE
#
# SETUP_EXE is btthermo-setup-<version>.exe, CHECK_EXE the
# installed_program_e2e_driver.exe built with it, PROGRAM_EXE the btthermo.exe it
# was made from.  Needs DISPLAY: run it on a private X server
# (scripts/test_windows.sh does).
set -euo pipefail

if [[ $# -ne 3 ]]; then
  echo "usage: $0 SETUP_EXE CHECK_EXE PROGRAM_EXE" >&2
  exit 2
fi
SETUP=$(realpath "$1")
CHECK=$(realpath "$2")
PROGRAM=$(realpath "$3")
[[ -n ${DISPLAY:-} ]] || { echo "installer test: no DISPLAY (run it on a private X server)" >&2; exit 2; }
VERSION=$(basename "$SETUP" | sed -n 's/^btthermo-setup-\(.*\)\.exe$/\1/p')
[[ -n $VERSION ]] || { echo "installer test: $SETUP is not named btthermo-setup-<version>.exe" >&2; exit 2; }

WORK=$(mktemp -d)
export WINEPREFIX=$WORK/prefix
export WINEDEBUG=-all
# No Mono or Gecko install prompts, and no menu entries on the Linux desktop
# for the Start-menu shortcut.
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
cleanup() {
  timeout 20 wineserver -k >/dev/null 2>&1 || true
  rm -rf "$WORK"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

fail() { echo "installer test FAILED: $*" >&2; exit 1; }
wine_run() { timeout "$1" wine "${@:2}" </dev/null; }

wine_run 180 wineboot -i >/dev/null 2>&1
timeout 120 wineserver -w

# Where this prefix keeps the user's folders.
win_env() { wine_run 60 cmd /c echo "%$1%" 2>/dev/null | tr -d '\r'; }
LOCALAPPDATA_WIN=$(win_env LOCALAPPDATA)
APPDATA_WIN=$(win_env APPDATA)
[[ $LOCALAPPDATA_WIN == ?:\\* && $APPDATA_WIN == ?:\\* ]] ||
  fail "cannot read %LOCALAPPDATA% and %APPDATA% (got '$LOCALAPPDATA_WIN', '$APPDATA_WIN')"
unix_path() { winepath -u "$1" 2>/dev/null | tr -d '\r'; }

INSTDIR_WIN="$LOCALAPPDATA_WIN\\Programs\\btthermo"
INSTDIR=$(unix_path "$INSTDIR_WIN")
SHORTCUT_WIN="$APPDATA_WIN\\Microsoft\\Windows\\Start Menu\\Programs\\btthermo.lnk"
SHORTCUT=$(unix_path "$SHORTCUT_WIN")
DATADIR=$(unix_path "$LOCALAPPDATA_WIN\\btthermo")
UNINSTALL_KEY='HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\btthermo'
RUN_KEY='HKCU\Software\Microsoft\Windows\CurrentVersion\Run'
SETTINGS_KEY='HKCU\Software\btthermo'

# Wine's reg.exe, tried up to three times: on a busy machine a call has been
# seen to fail now and then while the registry was in order.
wine_reg() {
  local try
  for try in 1 2 3; do
    wine_run 60 reg "$@" && return 0
    ((try == 3)) || sleep 1
  done
  return 1
}

# "TYPE DATA" of a registry value; fails when the value is not there.
reg_value() {
  local out line
  out=$(wine_reg query "$1" /v "$2" 2>/dev/null | tr -d '\r') || return 1
  while IFS= read -r line; do
    if [[ $line =~ ^[[:space:]]+"$2"[[:space:]]+(REG_[A-Z_]+)[[:space:]]+(.*)$ ]]; then
      echo "${BASH_REMATCH[1]} ${BASH_REMATCH[2]}"
      return 0
    fi
  done <<<"$out"
  return 1
}
key_exists() { wine_run 60 reg query "$1" >/dev/null 2>&1; }

install() {
  echo "-- silent install: $(basename "$SETUP") /S"
  wine_run 120 "$SETUP" /S || fail "the installer exited with status $?"
  # Anything the installer left running (it should be nothing) ends first.
  timeout 60 wineserver -w
}

# Starts the uninstaller, which copies itself to a temporary folder, starts
# that copy and returns at once; waits, at most 30 s, for the copy to finish
# its work: the program's folder, shortcut and entry gone.
uninstall() {
  echo "-- silent uninstall: uninstall.exe $*"
  [[ -f $INSTDIR/uninstall.exe ]] || fail "no uninstall.exe in $INSTDIR"
  wine_run 60 "$INSTDIR/uninstall.exe" "$@" || fail "the uninstaller exited with status $?"
  local waited=0
  while [[ -e $INSTDIR || -e $SHORTCUT ]] || key_exists "$UNINSTALL_KEY"; do
    ((waited < 300)) || break
    sleep 0.1
    waited=$((waited + 1))
  done
  timeout 60 wineserver -w
  [[ ! -e $INSTDIR ]] || fail "the uninstaller left $INSTDIR: $(ls -A "$INSTDIR" | tr '\n' ' ')"
  [[ ! -e $SHORTCUT ]] || fail "the uninstaller left the Start-menu shortcut $SHORTCUT"
  ! key_exists "$UNINSTALL_KEY" || fail "the uninstaller left the key $UNINSTALL_KEY"
  ! reg_value "$RUN_KEY" btthermo >/dev/null ||
    fail "the uninstaller left the autostart value btthermo in $RUN_KEY"
  [[ $(reg_value "$RUN_KEY" other-program || true) == "REG_SZ C:\\other\\other.exe" ]] ||
    fail "the uninstaller touched another program's autostart value in $RUN_KEY"
}

# What the program leaves behind in use: its autostart value, a setting,
# a file of readings; and another program's autostart value.
seed_user_data() {
  wine_reg add "$RUN_KEY" /v btthermo /t REG_SZ \
    /d "\"$INSTDIR_WIN\\btthermo.exe\" --minimized" /f >/dev/null || fail "cannot seed the Run value"
  wine_reg add "$RUN_KEY" /v other-program /t REG_SZ /d 'C:\other\other.exe' /f \
    >/dev/null || fail "cannot seed another Run value"
  wine_reg add "$SETTINGS_KEY" /v Port /t REG_SZ /d COM3 /f >/dev/null ||
    fail "cannot seed the settings key"
  mkdir -p "$DATADIR"
  echo 'time,celsius' >"$DATADIR/readings.csv"
}

# ---- install ----
echo "-- installing into $INSTDIR_WIN, the shortcut $SHORTCUT_WIN"
install
for file in btthermo.exe uninstall.exe; do
  [[ -f $INSTDIR/$file ]] || fail "no $file in $INSTDIR after the install"
done
cmp -s "$PROGRAM" "$INSTDIR/btthermo.exe" ||
  fail "the installed btthermo.exe differs from $PROGRAM"
[[ -f $SHORTCUT ]] || fail "no Start-menu shortcut at $SHORTCUT"
[[ $(ls -A "$INSTDIR" | sort | tr '\n' ' ') == "btthermo.exe uninstall.exe " ]] ||
  fail "unexpected files in $INSTDIR: $(ls -A "$INSTDIR" | tr '\n' ' ')"

echo "-- the uninstaller's entry in $UNINSTALL_KEY"
declare -A EXPECTED=(
  [DisplayName]="REG_SZ btthermo"
  [DisplayVersion]="REG_SZ $VERSION"
  [Publisher]="REG_SZ The btthermo developers"
  [UninstallString]="REG_SZ \"$INSTDIR_WIN\\uninstall.exe\""
  [QuietUninstallString]="REG_SZ \"$INSTDIR_WIN\\uninstall.exe\" /S"
  [InstallLocation]="REG_SZ $INSTDIR_WIN"
  [DisplayIcon]="REG_SZ \"$INSTDIR_WIN\\btthermo.exe\",0"
  [NoModify]="REG_DWORD 0x1"
  [NoRepair]="REG_DWORD 0x1"
)
for name in "${!EXPECTED[@]}"; do
  got=$(reg_value "$UNINSTALL_KEY" "$name") || fail "no value $name in $UNINSTALL_KEY"
  [[ $got == "${EXPECTED[$name]}" ]] ||
    fail "$UNINSTALL_KEY\\$name is '$got', expected '${EXPECTED[$name]}'"
done
# The size in KiB of what was installed, give or take the rounding.
got=$(reg_value "$UNINSTALL_KEY" EstimatedSize) || fail "no value EstimatedSize in $UNINSTALL_KEY"
[[ $got =~ ^REG_DWORD\ (0x[0-9a-fA-F]+)$ ]] || fail "EstimatedSize is '$got', not a DWORD"
size_kib=$((BASH_REMATCH[1]))
bytes=$(($(stat -c %s "$INSTDIR/btthermo.exe") + $(stat -c %s "$INSTDIR/uninstall.exe")))
((size_kib >= bytes / 1024 - 2 && size_kib <= bytes / 1024 + 2)) ||
  fail "EstimatedSize is $size_kib KiB, the files take $((bytes / 1024)) KiB"

echo "-- the installed program, from its shortcut"
timeout 120 wine "$CHECK" "$SHORTCUT_WIN" "$INSTDIR_WIN\\btthermo.exe" \
  "$INSTDIR_WIN\\uninstall.exe" </dev/null ||
  fail "the installed program's shortcut, start, close or uninstall while running (see above)"
timeout 60 wineserver -w
# The refused uninstall left everything in place.
for file in btthermo.exe uninstall.exe; do
  [[ -f $INSTDIR/$file ]] || fail "an uninstall refused while the program ran removed $file"
done
[[ -f $SHORTCUT ]] || fail "an uninstall refused while the program ran removed the shortcut"
got=$(reg_value "$UNINSTALL_KEY" DisplayName) && [[ $got == "REG_SZ btthermo" ]] ||
  fail "an uninstall refused while the program ran removed the key $UNINSTALL_KEY"

# ---- uninstall: the user's settings and files stay ----
seed_user_data
uninstall /S
got=$(reg_value "$SETTINGS_KEY" Port) || fail "the uninstaller removed the settings in $SETTINGS_KEY"
[[ $got == "REG_SZ COM3" ]] || fail "the uninstaller changed $SETTINGS_KEY\\Port to '$got'"
[[ -f $DATADIR/readings.csv ]] || fail "the uninstaller removed the user's files in $DATADIR"

# ---- uninstall with /PURGE: they go too ----
install
[[ -f $INSTDIR/btthermo.exe ]] || fail "no btthermo.exe in $INSTDIR after installing again"
seed_user_data
uninstall /S /PURGE
! key_exists "$SETTINGS_KEY" || fail "uninstall /PURGE left the settings key $SETTINGS_KEY"
[[ ! -e $DATADIR ]] || fail "uninstall /PURGE left the user's files in $DATADIR"

echo "installer test passed"

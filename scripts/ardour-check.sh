#!/usr/bin/env bash
# A developer check of the LV2 in Ardour 7 (Debian's), headless through its
# Lua session tool: a session with the instrument on a MIDI track, the
# values Ardour's generic controls hold after loading and after a saved
# session is loaded again, and whether the built-in presets are listed as the
# plug-in's own. Not part of the tests (it installs Ardour when missing).
#
#   scripts/ardour-check.sh [build-folder]     (default: build)
#
# Prints each control's value and a summary; exits non-zero when a check
# fails.
set -euo pipefail

build=${1:-build}
lv2dir=$(cd "$build/plugin/QuorvaneOne_artefacts/Release/LV2" 2>/dev/null && pwd) || {
  echo "no LV2 bundle under $build (build the QuorvaneOne_LV2 target first)" >&2
  exit 2
}

if ! command -v ardour7-lua >/dev/null; then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo=sudo
  $sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y ardour
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
uri="urn:quorvane-instruments:dazurovuvaz-one"

cat >"$work/check.lua" <<EOF
local uri = "$uri"
local folder = "$work/session"
local failures = 0
local function fail(what) print("FAIL " .. what); failures = failures + 1 end

-- Ardour's plug-in properties (LV2 parameters) are automation controls of
-- the type after PluginAutomation, keyed by the property's URID.
local propertyType = ARDOUR.AutomationType.PluginAutomation + 1
local function values(label)
  local route = Session:route_by_name("Quor")
  if route:isnil() then fail(label .. ": no track"); return end
  local insert = route:nth_plugin(0):to_insert()
  local all, zero, seen = 0, 0, {}
  for urid = 1, 1000 do
    local c = insert:to_automatable():automation_control(Evoral.Parameter(propertyType, 0, urid), false)
    if not c:isnil() then
      local id = c:name():gsub("^property%-" .. uri:gsub("%p", "%%%0") .. ":", "")
      print(string.format("%s %-10s %g", label, id, c:get_value()))
      all = all + 1
      if c:get_value() == 0 then zero = zero + 1 end
      seen[id] = c:get_value()
    end
  end
  if all ~= 34 then fail(label .. ": " .. all .. " controls, not 34") end
  -- The bend range's least value is 1: 0 means the control never heard the plug-in.
  if seen["bendRange"] == nil or seen["bendRange"] < 1 then
    fail(label .. ": controls do not show the plug-in's values (" .. zero .. " of " .. all .. " read 0)")
  end
end

AudioEngine:set_backend("None (Dummy)", "", "")
create_session(folder, "check", 48000)
local info = ARDOUR.LuaAPI.new_plugin_info(uri, ARDOUR.PluginType.LV2)
if info:isnil() then print("FAIL the LV2 is not found"); os.exit(1) end

local presets, users = 0, 0
for p in info:get_presets():iter() do
  presets = presets + 1
  if p.user then users = users + 1; print("user preset: " .. p.label) end
end
print("presets " .. presets .. ", listed as the user's " .. users)
if presets ~= 30 then fail(presets .. " presets, not 30") end
if users ~= 0 then fail(users .. " built-in presets listed as the user's") end

Session:new_midi_track(ARDOUR.ChanCount(ARDOUR.DataType("midi"), 1), ARDOUR.ChanCount(ARDOUR.DataType("audio"), 2),
                       true, info, nil, nil, 1, "Quor", ARDOUR.PresentationInfo.max_order, ARDOUR.TrackMode.Normal,
                       true, false)
-- The engine runs the plug-in meanwhile (transport stopped).
os.execute("sleep 3")
values("loaded")
Session:save_state("", false, false, false, false, false)
close_session()

load_session(folder, "check")
os.execute("sleep 3")
values("reloaded")
close_session()

print(failures == 0 and "ardour check: all passed" or ("ardour check: " .. failures .. " failed"))
os.exit(failures == 0 and 0 or 1)
EOF

# The session tool reads its script from standard input; the LV2 from the
# build only, with Ardour's settings kept out of the user's own. The plug-in
# connects to an X display as it loads, even with no editor (the framework's
# message thread; with no DISPLAY it tries ":0.0"), and Xlib ends the process
# when that display goes away: a display of its own that outlives it.
LV2_PATH="$lv2dir" XDG_CONFIG_HOME="$work/config" xvfb-run -a ardour7-lua <"$work/check.lua"

#pragma once
// The per-user files ("UserPresets.json", "MidiLearn.json") and the readers of
// everything that arrives from outside: those two files and the host's state
// blob. Only juce_core is used here, so the readers can be fuzzed on their own.
//
// Files are replaced whole and atomically: the text goes to a temporary file in
// the same folder, is synced, and is renamed over the old one, so a crash or a
// full disk leaves either the old file or the new one. A file that exists but
// does not read as what it should be is copied aside (".unreadable-<time>")
// before it is first overwritten, so a damaged file is never silently lost.
// Writes are serialised process-wide, so two threads or two instances saving
// at once cannot interleave a snapshot and its write.

#include <juce_core/juce_core.h>

#include <array>
#include <functional>
#include <memory>

// The per-user folder: macOS ~/Library/Application Support, Windows %APPDATA%,
// elsewhere $XDG_CONFIG_HOME (when absolute) or ~/.config; then the folder
// "Quorvane Dazurovuvaz One". Creates nothing.
juce::File dataFolder();
juce::File dataFile(const juce::String& name);

namespace userdata {

constexpr int numControllers = 128;
using LearnRows = std::array<int, numControllers>;
using RowOf = std::function<int(const juce::String&)>;

// Integer from the start of a text the way a decimal reader takes it: leading
// white space, an optional '-', then digits; 0 when there are none. Saturates
// instead of wrapping, so a long run of digits never lands on a small number.
int leadingInt(const juce::String& text) noexcept;

// "UserPresets.json": true and `out` = the elements when the text is a JSON
// array; false (and `out` empty) otherwise.
bool readUserPresets(const juce::String& text, juce::Array<juce::var>& out);

// "MidiLearn.json": true when the text is a JSON object; each property whose
// name reads (leadingInt) as 0..127 and whose value names a parameter
// (rowOf >= 0) sets that entry of `rows`. Other entries are left alone.
bool readLearnMap(const juce::String& text, const RowOf& rowOf, LearnRows& rows);

// The map as the file holds it: controller number (decimal text) to parameter
// identifier, in increasing controller order, linked controllers only.
juce::var learnMapObject(const LearnRows& rows, const std::function<juce::String(int)>& idOfRow);

// JSON text in the framework's multi-line layout with CR LF line ends.
juce::String fileText(const juce::var& value);

// Writes `text` (UTF-8, no byte-order mark) over `target` atomically, creating
// its folder. Before replacing an existing, non-empty file for which `readable`
// says false, keeps a copy of it beside it; if that copy cannot be made, the
// file is left alone and false is returned. False on any failure.
bool saveFile(const juce::File& target, const juce::String& text,
              const std::function<bool(const juce::String&)>& readable);

// The copy made of an unreadable file: "<name>.unreadable-<yyyymmdd-hhmmss>"
// (with "-2", "-3", ... added when that exists already).
juce::File unreadableCopyName(const juce::File& target);

// The host's state blob: "VC2!", a little-endian 32-bit length, UTF-8 XML text,
// a zero byte. Returns the root element when the blob has that form, the text
// parses and the root's tag equals `stateType` ignoring case; else null.
// Parameter values that are not finite numbers are removed from the tree, so
// they fall back to their defaults instead of reaching the sound.
std::unique_ptr<juce::XmlElement> readStateBlob(const void* data, int size, const juce::String& stateType);

}  // namespace userdata

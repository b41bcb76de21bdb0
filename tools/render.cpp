// quorvane-render: plays notes or a MIDI file through the real processor,
// offline, into a WAV file. The worker thread is stopped and its turns are run
// here on a clock that follows the rendered audio, and the first note waits
// until the table and the room response are in place, so the same command
// always writes the same bytes.
#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_events/juce_events.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <numeric>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "PluginProcessor.h"

namespace {

constexpr const char* usage =
    "usage: quorvane-render [options] --out FILE.wav\n"
    "  --preset NAME|INDEX      built-in sound (by name or number 0..29)\n"
    "  --set ID=VALUE           parameter in real units, or a choice by name (repeatable)\n"
    "  --midi FILE.mid          play a standard MIDI file\n"
    "  --note NOTE:START:LENGTH[:VELOCITY]\n"
    "                           one note: MIDI number or name (C4 = 60), start and length\n"
    "                           in seconds, MIDI velocity 1-127 (default 100); repeatable\n"
    "  --scl FILE.scl           tune the keys to a Scala scale (key 60 its 1/1, key 69 at 440 Hz)\n"
    "  --kbm FILE.kbm           lay the scale (or 12-TET) on the keys by a Scala keyboard map\n"
    "  --seconds S              length of the file (default: last note off plus the tail)\n"
    "  --rate HZ                sample rate (default 48000)\n"
    "  --block N                host block size (default 512)\n"
    "  --out FILE.wav           output file, 24-bit PCM\n"
    "  --float                  write 32-bit float instead\n"
    "  --quiet                  no progress bar and no summary\n";

struct UsageError {
    std::string message;
};

std::optional<double> number(const std::string& s) {
    double v = 0;
    const auto* end = s.data() + s.size();
    const auto [ptr, ec] = std::from_chars(s.data(), end, v);
    if (ec != std::errc() || ptr != end || !std::isfinite(v)) return std::nullopt;
    return v;
}

std::optional<int> integer(const std::string& s) {
    int v = 0;
    const auto* end = s.data() + s.size();
    const auto [ptr, ec] = std::from_chars(s.data(), end, v);
    if (ec != std::errc() || ptr != end) return std::nullopt;
    return v;
}

// "60", "C4" (= 60), "F#3", "Bb2".
std::optional<int> noteNumber(const std::string& s) {
    if (auto n = integer(s)) return *n;
    if (s.empty()) return std::nullopt;
    static const int steps[7] = {9, 11, 0, 2, 4, 5, 7};  // A..G
    const char letter = (char) std::toupper((unsigned char) s[0]);
    if (letter < 'A' || letter > 'G') return std::nullopt;
    int n = steps[letter - 'A'];
    size_t i = 1;
    if (i < s.size() && (s[i] == '#' || s[i] == 'b')) n += s[i++] == '#' ? 1 : -1;
    const auto octave = integer(s.substr(i));
    if (!octave) return std::nullopt;
    return n + 12 * (*octave + 1);
}

std::vector<std::string> split(const std::string& s, char sep) {
    std::vector<std::string> parts;
    size_t start = 0;
    for (size_t i = 0; i <= s.size(); ++i)
        if (i == s.size() || s[i] == sep) {
            parts.push_back(s.substr(start, i - start));
            start = i + 1;
        }
    return parts;
}

struct Event {
    double time;  // seconds
    juce::MidiMessage message;
};

struct Options {
    std::string preset;
    std::vector<std::pair<int, float>> sets;
    std::string midiFile;
    std::vector<Event> events;
    // The tuning's files: path, and the text read from it.
    std::string scl, kbm;
    juce::String sclText, kbmText;
    std::optional<double> seconds;
    double rate = 48000;
    int block = 512;
    std::string out;
    bool floatOut = false;
    bool quiet = false;
};

float parameterValue(const PDef& d, const std::string& text) {
    std::optional<double> v = number(text);
    if (!v) {
        const juce::String t(text);
        for (size_t i = 0; i < d.choices.size(); ++i)
            if (t.equalsIgnoreCase(juce::String(d.choices[i]))) v = (double) i;
        if (d.kind == PDef::Bool) {
            if (t.equalsIgnoreCase("on") || t.equalsIgnoreCase("true")) v = 1.0;
            if (t.equalsIgnoreCase("off") || t.equalsIgnoreCase("false")) v = 0.0;
        }
    }
    if (!v) throw UsageError{"--set " + std::string(d.id) + ": \"" + text + "\" is not a number" +
                             (d.choices.empty() ? "" : " or one of its choices")};
    if (*v < d.min || *v > d.max)
        throw UsageError{"--set " + std::string(d.id) + ": " + text + " is outside " +
                         juce::String(d.min).toStdString() + ".." + juce::String(d.max).toStdString()};
    if ((d.kind != PDef::Float) && *v != std::floor(*v))
        throw UsageError{"--set " + std::string(d.id) + ": " + text + " is not a whole number"};
    return (float) *v;
}

void addNote(Options& o, const std::string& spec) {
    const auto parts = split(spec, ':');
    if (parts.size() < 3 || parts.size() > 4)
        throw UsageError{"--note " + spec + ": expected NOTE:START:LENGTH[:VELOCITY]"};
    const auto note = noteNumber(parts[0]);
    const auto start = number(parts[1]);
    const auto length = number(parts[2]);
    const auto velocity = parts.size() == 4 ? integer(parts[3]) : std::optional<int>(100);
    if (!note || *note < 0 || *note > 127) throw UsageError{"--note " + spec + ": the note must be 0-127 or a name like C4"};
    if (!start || *start < 0) throw UsageError{"--note " + spec + ": the start must be seconds, 0 or more"};
    if (!length || *length <= 0) throw UsageError{"--note " + spec + ": the length must be seconds, more than 0"};
    if (!velocity || *velocity < 1 || *velocity > 127) throw UsageError{"--note " + spec + ": the velocity must be 1-127"};
    o.events.push_back({*start, juce::MidiMessage::noteOn(1, *note, (juce::uint8) *velocity)});
    o.events.push_back({*start + *length, juce::MidiMessage::noteOff(1, *note)});
}

void readMidi(Options& o) {
    const juce::File file = juce::File::getCurrentWorkingDirectory().getChildFile(juce::String(o.midiFile));
    juce::FileInputStream in(file);
    juce::MidiFile midi;
    if (!in.openedOk() || file.isDirectory() || !midi.readFrom(in))
        throw UsageError{"--midi " + o.midiFile + ": not a readable standard MIDI file"};
    midi.convertTimestampTicksToSeconds();
    for (int t = 0; t < midi.getNumTracks(); ++t)
        for (const auto* e : *midi.getTrack(t)) {
            const auto& m = e->message;
            // System exclusive stays: it may retune keys.
            if (m.isMetaEvent()) continue;
            o.events.push_back({std::max(0.0, m.getTimeStamp()), m});
        }
}

Options parse(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) throw UsageError{arg + " needs a value"};
            return argv[++i];
        };
        if (arg == "--help" || arg == "-h") {
            std::fputs(usage, stdout);
            std::exit(0);
        } else if (arg == "--preset") {
            o.preset = value();
        } else if (arg == "--set") {
            const std::string s = value();
            const auto eq = s.find('=');
            if (eq == std::string::npos) throw UsageError{"--set " + s + ": expected ID=VALUE"};
            const std::string id = s.substr(0, eq);
            const int row = paramIndex(id.c_str());
            if (row < 0) throw UsageError{"--set: no parameter \"" + id + "\""};
            o.sets.emplace_back(row, parameterValue(paramDefs()[(size_t) row], s.substr(eq + 1)));
        } else if (arg == "--midi") {
            o.midiFile = value();
        } else if (arg == "--scl" || arg == "--kbm") {
            const std::string path = value();
            juce::String text;
            const auto file = juce::File::getCurrentWorkingDirectory().getChildFile(juce::String(path));
            const auto error = QuorProcessor::readTuningFile(file, text);
            if (error.isNotEmpty()) throw UsageError{arg + " " + path + ": " + error.toStdString()};
            (arg == "--scl" ? o.scl : o.kbm) = path;
            (arg == "--scl" ? o.sclText : o.kbmText) = text;
        } else if (arg == "--note") {
            addNote(o, value());
        } else if (arg == "--seconds") {
            const std::string s = value();
            o.seconds = number(s);
            if (!o.seconds || *o.seconds <= 0 || *o.seconds > 3600)
                throw UsageError{"--seconds " + s + ": expected a length in seconds, more than 0 and at most 3600"};
        } else if (arg == "--rate") {
            const std::string s = value();
            const auto r = number(s);
            if (!r || *r < 8000 || *r > 384000) throw UsageError{"--rate " + s + ": expected 8000 to 384000 Hz"};
            o.rate = *r;
        } else if (arg == "--block") {
            const std::string s = value();
            const auto b = integer(s);
            if (!b || *b < 1 || *b > 65536) throw UsageError{"--block " + s + ": expected 1 to 65536 samples"};
            o.block = *b;
        } else if (arg == "--out") {
            o.out = value();
        } else if (arg == "--float") {
            o.floatOut = true;
        } else if (arg == "--quiet") {
            o.quiet = true;
        } else {
            throw UsageError{"unknown option " + arg};
        }
    }
    if (o.out.empty()) throw UsageError{"no output file: give --out FILE.wav"};
    if (!o.midiFile.empty()) readMidi(o);
    if (o.events.empty() && !o.seconds) throw UsageError{"nothing to play: give --note, --midi or --seconds"};
    std::stable_sort(o.events.begin(), o.events.end(), [](const Event& a, const Event& b) { return a.time < b.time; });
    return o;
}

int presetIndex(QuorProcessor& p, const std::string& name) {
    const int n = p.getNumPrograms();
    if (const auto i = integer(name)) {
        if (*i < 0 || *i >= n) throw UsageError{"--preset " + name + ": there are presets 0 to " + std::to_string(n - 1)};
        return *i;
    }
    for (int i = 0; i < n; ++i)
        if (p.getProgramName(i).equalsIgnoreCase(juce::String(name))) return i;
    std::string names;
    for (int i = 0; i < n; ++i) names += "\n  " + std::to_string(i) + "  " + p.getProgramName(i).toStdString();
    throw UsageError{"--preset: no built-in sound \"" + name + "\"; there are:" + names};
}

double dB(double x) { return x > 0 ? 20 * std::log10(x) : -INFINITY; }

struct Progress {
    bool enabled;
    std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now(), last = start;
    bool shown = false;

    void update(double fraction) {
        if (!enabled) return;
        const auto now = std::chrono::steady_clock::now();
        if (now - start < std::chrono::seconds(1) || now - last < std::chrono::milliseconds(100)) return;
        last = now;
        shown = true;
        const int width = 40, done = (int) std::lround(fraction * width);
        std::fprintf(stderr, "\r[%s%s] %3d%%", std::string((size_t) done, '#').c_str(),
                     std::string((size_t) (width - done), '.').c_str(), (int) std::lround(fraction * 100));
        std::fflush(stderr);
    }
    void finish() {
        if (shown) std::fprintf(stderr, "\r%60s\r", "");
    }
};

int render(const Options& o) {
    QuorProcessor p;
    // Turns are run below, in step with the audio.
    p.stopThread(4000);
    // The user's controller links would make the same file sound different
    // on another machine.
    p.ignoreLearnedControllers();

    if (!o.preset.empty()) p.setCurrentProgram(presetIndex(p, o.preset));
    for (const auto& [row, v] : o.sets) p.setParamJS(paramDefs()[(size_t) row].id, v);
    if (!o.scl.empty() || !o.kbm.empty()) {
        const auto error = p.setTuning(o.sclText, o.kbmText, juce::String(o.scl), juce::String(o.kbm));
        if (error.isNotEmpty()) throw UsageError{error.toStdString()};
    }

    const auto events = o.events;
    double lastEvent = events.empty() ? 0.0 : events.back().time;
    const double seconds = o.seconds ? *o.seconds : lastEvent + p.getTailLengthSeconds();
    const auto total = (juce::int64) std::llround(seconds * o.rate);

    juce::uint32 clock = 0;
    p.prepareToPlay(o.rate, o.block);
    p.workerTurn(clock);

    // Warm-up: blocks of silence until the table has been taken and, with the
    // room on, the convolution holds the response (both are taken by the
    // first block after the worker's turn).
    {
        juce::AudioBuffer<float> scratch(2, o.block);
        juce::MidiBuffer none;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        for (;;) {
            p.processBlock(scratch, none);
            if (p.deliveriesTaken()) break;
            if (std::chrono::steady_clock::now() > deadline) {
                std::fprintf(stderr, "quorvane-render: the room response did not arrive\n");
                return 1;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    // Start from a clean state: the engine, smoothers, limiter and the
    // convolution's history are reset and the table handed over again.
    p.restartForOfflineRender(o.rate, o.block);
    // A host plays blocks from its preparation on, so when its music starts
    // the output stage's glides (the close microphone fades in after every
    // preparation) have come to rest. Here too: a second of silence, in a
    // whole number of the engine's slices, so that the first note falls on
    // the slice grid where it falls in a host that did the same.
    {
        juce::AudioBuffer<float> silence(2, o.block);
        juce::MidiBuffer none;
        const int step = quor::Engine::maxSlice / std::gcd(o.block, quor::Engine::maxSlice);
        const auto blocks = ((juce::int64) std::ceil(o.rate / o.block) + step - 1) / step * step;
        for (juce::int64 b = 0; b < blocks; ++b) {
            silence.clear();
            p.processBlock(silence, none);
        }
    }

    const juce::File outFile = juce::File::getCurrentWorkingDirectory().getChildFile(juce::String(o.out));
    if (outFile.isDirectory() || (outFile.exists() && !outFile.deleteFile())) {
        std::fprintf(stderr, "quorvane-render: cannot write %s\n", o.out.c_str());
        return 1;
    }
    auto stream = std::make_unique<juce::FileOutputStream>(outFile);
    if (!stream->openedOk()) {
        std::fprintf(stderr, "quorvane-render: cannot write %s\n", o.out.c_str());
        return 1;
    }
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer(
        wav.createWriterFor(stream.get(), o.rate, 2, o.floatOut ? 32 : 24, {}, 0));
    if (writer == nullptr) {
        std::fprintf(stderr, "quorvane-render: cannot write %s\n", o.out.c_str());
        return 1;
    }
    stream.release();  // the writer owns it now

    juce::AudioBuffer<float> buffer(2, o.block);
    juce::MidiBuffer midi;
    size_t next = 0;
    double peak = 0, sumSquares = 0;
    const double turnMs = 8;
    double nextTurn = turnMs;
    Progress progress{!o.quiet};
    const auto started = std::chrono::steady_clock::now();

    for (juce::int64 pos = 0; pos < total; pos += o.block) {
        const int n = (int) std::min<juce::int64>(o.block, total - pos);
        midi.clear();
        while (next < events.size()) {
            const auto at = (juce::int64) std::llround(events[next].time * o.rate);
            if (at >= pos + n) break;
            midi.addEvent(events[next].message, (int) std::max<juce::int64>(0, at - pos));
            ++next;
        }
        buffer.setSize(2, n, false, false, true);
        p.processBlock(buffer, midi);
        if (!writer->writeFromAudioSampleBuffer(buffer, 0, n)) {
            std::fprintf(stderr, "\nquorvane-render: writing %s failed\n", o.out.c_str());
            return 1;
        }
        for (int c = 0; c < 2; ++c) {
            const float* x = buffer.getReadPointer(c);
            for (int i = 0; i < n; ++i) {
                peak = std::max(peak, (double) std::abs(x[i]));
                sumSquares += (double) x[i] * x[i];
            }
        }
        const double nowMs = 1000.0 * (double) (pos + n) / o.rate;
        while (nextTurn <= nowMs) {
            p.workerTurn((juce::uint32) nextTurn);
            nextTurn += turnMs;
        }
        progress.update((double) (pos + n) / (double) total);
    }
    writer.reset();
    progress.finish();

    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    if (!o.quiet) {
        const double rms = total > 0 ? std::sqrt(sumSquares / (2.0 * (double) total)) : 0.0;
        std::printf("%s: %.2f s at %g Hz, %s; peak %.1f dBFS, RMS %.1f dBFS; %.1fx real time\n", o.out.c_str(),
                    seconds, o.rate, o.floatOut ? "32-bit float" : "24-bit", dB(peak), dB(rms),
                    elapsed > 0 ? seconds / elapsed : 0.0);
    }
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    juce::ScopedJuceInitialiser_GUI juce;
    try {
        const Options o = parse(argc, argv);
        return render(o);
    } catch (const UsageError& e) {
        std::fprintf(stderr, "quorvane-render: %s\n(quorvane-render --help lists the options)\n", e.message.c_str());
        return 2;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "quorvane-render: %s\n", e.what());
        return 1;
    }
}

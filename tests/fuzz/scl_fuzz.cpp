// Scala scales: any bytes read without harm, raw or cleaned as the plug-in
// cleans a file (cleaning twice changes nothing more); a scale that reads has
// finite pitches within the limits and lays on the keys as finite frequencies
// within the audible range.
#include <cmath>
#include <cstdint>
#include <string>
#include <string_view>

#include "Tuning.h"

namespace {

void check(std::string_view text) {
    quor::Scale scale;
    quor::TuningError error;
    if (!quor::parseScale(text, scale, error)) {
        if (error.message.empty()) __builtin_trap();
        return;
    }
    if (scale.cents.empty() || scale.cents.size() > (size_t) quor::maxScaleSize) __builtin_trap();
    for (double c : scale.cents)
        if (!std::isfinite(c)) __builtin_trap();
    quor::KeyTable keys{};
    if (!quor::keyTable(scale, quor::linearMap(), keys, error)) __builtin_trap();
    for (double hz : keys)
        if (!(hz == 0 || (hz >= quor::minKeyHz && hz <= quor::maxKeyHz))) __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view bytes((const char*) data, size);
    check(bytes);
    const std::string text = quor::tuningText(bytes);
    if (quor::tuningText(text) != text) __builtin_trap();
    check(text);
    quor::Tuning tuning;
    quor::TuningFailure failure;
    if (quor::makeTuning(text, "", tuning, failure) && tuning.sclText != text) __builtin_trap();
    return 0;
}

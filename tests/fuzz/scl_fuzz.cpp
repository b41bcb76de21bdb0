// Scala scales: any bytes read without harm; a scale that reads has finite
// pitches within the limits, lays on the keys as finite frequencies within
// the audible range, and reads the same again from its cleaned text.
#include <cmath>
#include <cstdint>
#include <string_view>

#include "Tuning.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view bytes((const char*) data, size);
    quor::Scale scale;
    quor::TuningError error;
    if (!quor::parseScale(bytes, scale, error)) {
        if (error.message.empty()) __builtin_trap();
        return 0;
    }
    if (scale.cents.empty() || scale.cents.size() > (size_t) quor::maxScaleSize) __builtin_trap();
    for (double c : scale.cents)
        if (!std::isfinite(c)) __builtin_trap();
    quor::KeyTable keys{};
    if (!quor::keyTable(scale, quor::linearMap(), keys, error)) __builtin_trap();
    for (double hz : keys)
        if (!(hz == 0 || (hz >= quor::minKeyHz && hz <= quor::maxKeyHz))) __builtin_trap();
    quor::Tuning tuning;
    quor::TuningFailure failure;
    const std::string text = quor::tuningText(bytes);
    if (quor::makeTuning(text, "", tuning, failure) && tuning.scale.cents != scale.cents) __builtin_trap();
    return 0;
}

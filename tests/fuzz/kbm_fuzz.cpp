// Scala keyboard maps: any bytes read without harm; a map that reads keeps
// its numbers within their ranges and lays a scale on the keys as finite
// frequencies within the audible range, or names the reference key's line.
#include <cmath>
#include <cstdint>
#include <string_view>

#include "Tuning.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    quor::KeyboardMap map;
    quor::TuningError error;
    if (!quor::parseKeyboardMap(std::string_view((const char*) data, size), map, error)) {
        if (error.message.empty()) __builtin_trap();
        return 0;
    }
    if (map.size < 0 || map.size > quor::maxMapSize || (int) map.degrees.size() > map.size) __builtin_trap();
    if (map.first < 0 || map.last > 127 || map.first > map.last || map.middle < 0 || map.middle > 127 ||
        map.reference < 0 || map.reference > 127 || !(map.referenceHz >= quor::minKeyHz && map.referenceHz <= quor::maxKeyHz))
        __builtin_trap();
    for (const quor::Scale& scale : {quor::equalScale(), quor::Scale{"odd", {-30.0, 3000.0, 1.0}}}) {
        quor::KeyTable keys{};
        if (!quor::keyTable(scale, map, keys, error)) {
            if (error.line != map.referenceLine) __builtin_trap();
            continue;
        }
        for (double hz : keys)
            if (!(hz == 0 || (hz >= quor::minKeyHz && hz <= quor::maxKeyHz))) __builtin_trap();
    }
    return 0;
}

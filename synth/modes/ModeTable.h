#pragma once
// The mode table: what the table builder hands the engine. Four arrays of 256
// single-precision slots, then pitch and strange; the record is copied whole,
// so nothing else may sit between the fields.

namespace quor {

constexpr int L = 64;   // degrees
constexpr int K = 4;    // sub-partials per degree
constexpr int M = 256;  // slots (L * K)
constexpr int NV = 16;  // voices

struct ModeTable {
    float ratio[M];
    float gi[M];
    float gl[M];
    float gr[M];
    double pitch = 1.0;
    double strange = 0.0;

    ModeTable() {
        for (int k = 0; k < M; ++k) { ratio[k] = 1.0f; gi[k] = gl[k] = gr[k] = 0.0f; }
    }
};

} // namespace quor

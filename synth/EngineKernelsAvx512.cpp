/*
 * Supplies no AVX-512 kernel set: avx512Kernels always returns null.
 */
#include "EngineKernels.h"
namespace quor {
const KernelSet* avx512Kernels() { return nullptr; }
}

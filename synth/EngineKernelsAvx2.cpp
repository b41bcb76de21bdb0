/*
 * Supplies no AVX2 kernel set: avx2Kernels always returns null.
 */
#include "EngineKernels.h"
namespace quor {
const KernelSet* avx2Kernels() { return nullptr; }
}

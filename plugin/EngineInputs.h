#pragma once
// Which parameter feeds each of the engine's inputs. The block callback copies
// the live values by this table, so the rows may come in any order; the
// compiler checks that every input filled from a parameter appears exactly
// once (pStrange comes with the mode table, not from a parameter).

#include <array>

#include "Engine.h"

struct EngineInput {
    quor::Engine::Param slot;
    const char* id;  // parameter identifier
};

inline constexpr std::array<EngineInput, quor::Engine::pStrange> engineInputs{{
    {quor::Engine::pMaterial, "material"},
    {quor::Engine::pDecay, "decay"},
    {quor::Engine::pExciter, "exciter"},
    {quor::Engine::pHard, "hard"},
    {quor::Engine::pInc, "inc"},
    {quor::Engine::pContact, "iContact"},
    {quor::Engine::pBuzz, "iBuzz"},
    {quor::Engine::pMount, "iMount"},
    {quor::Engine::pGlide, "iGlide"},
    {quor::Engine::pCouple, "iCouple"},
    {quor::Engine::pSymp, "iSymp"},
    {quor::Engine::pSlice, "iSlice"},
    {quor::Engine::pMono, "mono"},
    {quor::Engine::pGlideTime, "glide"},
    {quor::Engine::pRing, "ring"},
    {quor::Engine::pVary, "vary"},
}};

constexpr bool everyEngineInputOnce() {
    for (int slot = 0; slot < quor::Engine::pStrange; ++slot) {
        int seen = 0;
        for (const auto& e : engineInputs) seen += e.slot == slot ? 1 : 0;
        if (seen != 1) return false;
    }
    return true;
}
static_assert(everyEngineInputOnce(), "each engine input must be fed by exactly one parameter");

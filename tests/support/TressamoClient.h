// The antivirus client's add-on manager stand-in (tressamo_client,
// src/standins), receiving on KIPC index 10. Records are labelled
// with the command id ("6913"); the knobs are in the stand-in's Main.cpp.
#pragma once

#include "support/StandinProcess.h"

namespace HvaTest {

class CTressamoClient : public CStandinProcess {
public:
    explicit CTressamoClient(const State& state = {}) : CStandinProcess(Program(), state, {}) {}

    static std::string Program();
};

} // namespace HvaTest

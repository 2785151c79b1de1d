// hvc, the stand-in of the payload compiler: it reads the agent's rule file
// through the rule-file cipher, checks the rule document and writes the
// compiled configuration that the filter driver loads. The compiled file is
// the owner's alone and keeps the document under the rule file's cipher.
#pragma once

#include <string>

namespace ZorPlatform {

// The exit codes of hvc.
constexpr int COMPILED = 0;
constexpr int NOT_COMPILED = 1;
constexpr int USAGE = 2;

// Compiles the rule file into the output file. NOT_COMPILED, with the reason in
// report, when the rule file cannot be read or deciphered, the document does
// not check, or the output cannot be written; the output is then untouched.
int CompileRuleFile(const std::string& ruleFile, const std::string& outputFile, std::string& report);

} // namespace ZorPlatform

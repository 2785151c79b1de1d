// What every fuzz target sets up once, in the LLVMFuzzerInitialize this
// library gives them all: wxWidgets, a platform root of its own (so no run
// touches the machine's state), and a log that takes every message and keeps
// none, so that the formatting of logged input is exercised too.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include <wx/string.h>

namespace HvaFuzz {

// The input as text: UTF-8 where it decodes, else as Latin-1, as a peer's
// bytes may be either.
wxString InputText(const std::uint8_t* data, std::size_t size);

// An input whose first byte (modulo the number of kinds) chooses what the
// rest is, for a target that reads several formats.
struct CKindedInput {
    int kind = 0;
    const std::uint8_t* data = nullptr;
    std::size_t size = 0;

    std::string Bytes() const { return std::string(reinterpret_cast<const char*>(data), size); }
};
// False for an empty input, which has no kind.
bool SplitKind(const std::uint8_t* data, std::size_t size, int kinds, CKindedInput& input);

// The platform root made for this run.
const std::string& PlatformRoot();

} // namespace HvaFuzz

// Whether the program runs under AddressSanitizer, whose fault handler and
// reserved shadow memory change how a process dies and what a core can hold.
#pragma once

namespace HvaTest {

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define HVA_TEST_ADDRESS_SANITIZER 1
#endif
#endif

#ifdef HVA_TEST_ADDRESS_SANITIZER
constexpr bool UNDER_ADDRESS_SANITIZER = true;
#else
constexpr bool UNDER_ADDRESS_SANITIZER = false;
#endif

} // namespace HvaTest

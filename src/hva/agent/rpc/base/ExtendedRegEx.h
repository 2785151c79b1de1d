// POSIX extended regular expressions, as the integrity rows store them, compiled
// with wxRegEx, whose engine here is PCRE2. The two dialects differ in ways that
// change what a stored expression matches, so the text is translated first:
//   - "$" ends the text only; PCRE2 also lets it match before a final newline,
//     and a path may end in one.
//   - A backslash before a letter or digit is that letter or digit; PCRE2 reads
//     "\d", "\b", "\Q" and the like as classes, assertions and quoting, or fails.
//   - Inside brackets a backslash is an ordinary character; PCRE2 reads it as
//     an escape, so "[^\]" would not even compile.
// The stored text is never changed; only the compiled form is.
#pragma once

#include <memory>

#include <wx/regex.h>
#include <wx/string.h>

#include "rpc/base/Export.h"

namespace ZorRpc {

// The PCRE2 text that matches what the extended expression matches.
ZORRPC_API wxString ExtendedToPcre(const wxString& expression);

// Compiles the extended expression without sub-expression capture; null when the
// text is empty or does not compile (wxRegEx has then logged why).
ZORRPC_API std::unique_ptr<wxRegEx> CompileExtendedRegEx(const wxString& expression, bool caseSensitive);

} // namespace ZorRpc

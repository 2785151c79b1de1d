// The antivirus server's download index, "<server folder>Download\server.ini":
// [All_Product] "Product.<QFID>" names each update's product version
// ("<name>,<a>.<b>,..."), and [Info_<QFID>_<a*10000+b*1000>_<language>_<platform>]
// holds the build that the platform-specific close sends.
#pragma once

#include <string>

// The number of the product version in a "Product.<QFID>" value: a * 10000 +
// b * 1000 of the text "a.b" between its first two commas (up to the end
// when there is no second); 0 without a comma or a dot.
int ProductVersionNumber(const char16_t* value);
// The leading number after the first comma (0 without one).
int NumberAfterFirstComma(const char16_t* value);

// Replaces version by "<Version>.<Build>" of the update's section; leaves it
// when the server folder is unknown.
void LookUpDownloadIndexVersion(const std::u16string& qfid, const std::u16string& language, const std::u16string& platform,
                                std::u16string& version);

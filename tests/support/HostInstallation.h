// The antivirus server installed in the test's platform root (which the test
// has set): the server folder "C:\Program Files\Quellmark\Tressamo\GANTSRV\"
// with plovscan.ini, private\plovserver.ini and TEMP\, its "Local_Path" in the
// 32-bit registry view where the server's setup writes it, and add-on
// component records under the component root in the same view.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace HvaTest {

class CHostInstallation {
public:
    static constexpr const char16_t* SERVER_FOLDER = u"C:\\Program Files\\Quellmark\\Tressamo\\GANTSRV\\";
    static constexpr const char16_t* INFORMATION_KEY = u"SOFTWARE\\Quellmark\\Tressamo\\service\\Information";
    static constexpr const char16_t* COMPONENT_ROOT = u"SOFTWARE\\Quellmark\\Tressamo\\service\\Vantor";

    CHostInstallation();

    // The Linux path of a Windows path text.
    static std::string LinuxPath(const std::u16string& windowsPath);
    // The file below the server folder ("private\plovserver.ini"), written
    // with the text; its Linux path.
    std::string WriteServerFile(const std::u16string& relative, const std::string& text) const;
    std::string ReadServerFile(const std::u16string& relative) const;
    // Replaces "Local_Path" (REG_SZ in the 32-bit view).
    static void SetLocalPath(const std::u16string& path);

    using Values = std::vector<std::pair<std::u16string, std::u16string>>;
    // A component record: the key <id>\<variant> under the component root with
    // the REG_SZ values, in order.
    static void AddComponent(const std::u16string& id, const std::u16string& variant, const Values& values);
};

} // namespace HvaTest

package zelktest;

import com.quellmark.Registry;

// com.quellmark.Registry.getStringValue over the values the driver wrote
// under HKLM\SOFTWARE\Quellmark (and its 32-bit view).
public final class RegistryCases {
    private static final int HKLM = Registry.HKEY_LOCAL_MACHINE;
    private static final String KEY = "SOFTWARE\\Quellmark";

    private static String read(String valueName) {
        return Registry.getStringValue(HKLM, KEY, valueName);
    }

    public static void main(String[] args) {
        Check.equal("32-bit view", read("View"), "the 32-bit view's value");
        Check.equal("%SystemRoot%\\tmp", read("Expand"), "REG_EXPAND_SZ");
        Check.equal("one\0two\0", read("Multi"), "REG_MULTI_SZ");
        Check.equal("no terminator", read("Bare"), "REG_SZ without NUL");
        Check.equal("", read("Empty"), "no data");
        Check.equal("default", read(null), "the default value");
        Check.equal("\uD83D\uDE00\u00E9", read("Wide"), "units beyond the BMP");
        Check.throwsExactly(RuntimeException.class, "Windows error 1630 (Data of this type is not supported.)",
                            () -> read("Number"), "REG_DWORD");
        Check.throwsExactly(RuntimeException.class, "Windows error 2 (The system cannot find the file specified.)",
                            () -> Registry.getStringValue(HKLM, KEY + "\\Missing", "View"), "a missing key");
        Check.throwsExactly(RuntimeException.class, "Windows error 2 (The system cannot find the file specified.)",
                            () -> read("Missing"), "a missing value");
        Check.throwsExactly(IllegalArgumentException.class, "subkey cannot be NULL",
                            () -> Registry.getStringValue(HKLM, null, "View"), "a null subkey");
        System.out.println("passed");
    }
}

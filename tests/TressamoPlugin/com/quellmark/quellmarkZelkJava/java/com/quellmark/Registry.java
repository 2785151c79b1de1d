package com.quellmark;

// The console's registry reader: string values of the 32-bit view.
public class Registry {
    static {
        System.loadLibrary("quellmarkZelkJava");
    }

    public static final int HKEY_LOCAL_MACHINE = 0x80000002;

    public static native String getStringValue(int rootKey, String subkey, String valueName);
}

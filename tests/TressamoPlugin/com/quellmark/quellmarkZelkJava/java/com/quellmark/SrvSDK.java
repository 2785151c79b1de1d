package com.quellmark;

import java.util.HashMap;

// The console's class of the add-on SDK: its native methods, as the console
// declares them.
public class SrvSDK {
    static {
        System.loadLibrary("quellmarkZelkJava");
    }

    public static native int addClientInDeployingSession(long deployingSessionHandle, String clientGUID);
    public static native int addClientInNotificationSession(long notificationSessionHandle, String clientGUID);
    public static native int closeDeployingSessionAndSendCommandByPlatform(long deployingSessionHandle, int platformId);
    public static native int closeDeployingSessionAndSendCommand(long deployingSessionHandle);
    public static native int closeNotificationSessionAndSendCommand(long notificationSessionHandle);
    public static native long createDeployingSession(String VantorID);
    public static native long createNotificationSession(String VantorID, byte[] data, long bytesClientWillDownload);
    public static native String getHTTPHeader(int settingId);
    public static native int getTRESSAClients(Object cb, String domainGUID);
    public static native int getTRESSADomains(Object cb);
    public static native String getTRESSASetting(int settingId);
    public static native String getPathInfo(int type, String VantorID);
    public static native int hasLoginSessionExpired(String sessionID, String sessionKey, boolean keepAlive);
    public static native int replaceClientQFIDForDeployingSession(long deployingSessionHandle, int QFID);
    public static native HashMap separateClientGroupsByPlatform(String[] clientGUIDs);
    public static native int getTRESSADomainsM(Object cb);
    public static native int acquireTRESSAUpdateLock();
    public static native int releaseTRESSAUpdateLock();
}

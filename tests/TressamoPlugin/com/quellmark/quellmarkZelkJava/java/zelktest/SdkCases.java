package zelktest;

import com.quellmark.SrvSDK;
import java.util.ArrayList;
import java.util.List;

// The SDK methods of com.quellmark.SrvSDK; the case is the argument.
public final class SdkCases {
    private static final String GUID = "c0000000-0000-0000-0000-000000000001";

    // A callback that keeps its rows and answers add from a list of answers.
    public static final class Rows {
        final List<String> rows = new ArrayList<>();
        private final boolean[] answers;

        Rows(boolean... answers) {
            this.answers = answers;
        }

        private boolean keep(String row) {
            rows.add(row);
            return rows.size() > answers.length || answers[rows.size() - 1];
        }

        public boolean add(String guid, String name) {
            return keep(guid + "|" + name);
        }

        public boolean add(String guid, String name, String parent) {
            return keep(guid + "|" + name + "|" + parent);
        }

        public boolean add(String guid, String name, String address, String fourth, int platform) {
            return keep(guid + "|" + name + "|" + address + "|" + fourth + "|" + platform);
        }
    }

    // Each argument check throws its message before anything else happens.
    static void arguments() {
        Object[][] cases = {
            {"deployingSessionHandle cannot be NULL", (Check.Call) () -> SrvSDK.addClientInDeployingSession(0, GUID)},
            {"clientGUID cannot be NULL", (Check.Call) () -> SrvSDK.addClientInDeployingSession(7, null)},
            {"notificationSessionHandle cannot be NULL",
             (Check.Call) () -> SrvSDK.addClientInNotificationSession(0, GUID)},
            {"clientGUID cannot be NULL", (Check.Call) () -> SrvSDK.addClientInNotificationSession(7, null)},
            {"deployingSessionHandle cannot be NULL",
             (Check.Call) () -> SrvSDK.closeDeployingSessionAndSendCommandByPlatform(0, 1)},
            {"Unknown platofrm-id", (Check.Call) () -> SrvSDK.closeDeployingSessionAndSendCommandByPlatform(7, 2)},
            {"Unknown platofrm-id", (Check.Call) () -> SrvSDK.closeDeployingSessionAndSendCommandByPlatform(7, -1)},
            {"deployingSessionHandle cannot be NULL", (Check.Call) () -> SrvSDK.closeDeployingSessionAndSendCommand(0)},
            {"notificationSessionHandle cannot be NULL",
             (Check.Call) () -> SrvSDK.closeNotificationSessionAndSendCommand(0)},
            {"VantorID cannot be NULL", (Check.Call) () -> SrvSDK.createDeployingSession(null)},
            {"VantorID cannot be NULL", (Check.Call) () -> SrvSDK.createNotificationSession(null, new byte[1], 1)},
            {"data cannot be NULL", (Check.Call) () -> SrvSDK.createNotificationSession("Zelk", null, 1)},
            {"cb cannot be NULL", (Check.Call) () -> SrvSDK.getTRESSAClients(null, GUID)},
            {"domainGUID cannot be NULL", (Check.Call) () -> SrvSDK.getTRESSAClients(new Rows(), null)},
            {"cb cannot be NULL", (Check.Call) () -> SrvSDK.getTRESSADomains(null)},
            {"cb cannot be NULL", (Check.Call) () -> SrvSDK.getTRESSADomainsM(null)},
            {"VantorID cannot be NULL", (Check.Call) () -> SrvSDK.getPathInfo(1, null)},
            {"sessionID cannot be NULL", (Check.Call) () -> SrvSDK.hasLoginSessionExpired(null, "key", true)},
            {"sessionKey cannot be NULL", (Check.Call) () -> SrvSDK.hasLoginSessionExpired("id", null, false)},
            {"deployingSessionHandle cannot be NULL",
             (Check.Call) () -> SrvSDK.replaceClientQFIDForDeployingSession(0, 5)},
        };
        for (int i = 0; i < cases.length; ++i)
            Check.throwsExactly(IllegalArgumentException.class, (String) cases[i][0], (Check.Call) cases[i][1],
                                "check " + i);
    }

    // Nothing can make the SDK's object.
    static void unregistered() {
        Check.equal(1, SrvSDK.addClientInDeployingSession(7, GUID), "addClientInDeployingSession");
        Check.equal(1, SrvSDK.addClientInNotificationSession(7, GUID), "addClientInNotificationSession");
        Check.equal(1, SrvSDK.closeDeployingSessionAndSendCommandByPlatform(7, 0), "close by platform");
        Check.equal(1, SrvSDK.closeDeployingSessionAndSendCommand(7), "closeDeployingSessionAndSendCommand");
        Check.equal(1, SrvSDK.closeNotificationSessionAndSendCommand(7), "closeNotificationSessionAndSendCommand");
        Check.equal(-3, SrvSDK.replaceClientQFIDForDeployingSession(7, 5), "replaceClientQFIDForDeployingSession");
        Check.equal(-3, SrvSDK.hasLoginSessionExpired("id", "key", true), "hasLoginSessionExpired");
        Check.equal(0L, SrvSDK.createDeployingSession("Zelk"), "createDeployingSession");
        Check.equal(0L, SrvSDK.createNotificationSession("Zelk", new byte[] {1, 2}, 2), "createNotificationSession");
        Check.equal(null, SrvSDK.getHTTPHeader(0), "getHTTPHeader");
        Check.equal(1, SrvSDK.getTRESSADomains(new Rows()), "getTRESSADomains");
        Check.equal(1, SrvSDK.getTRESSAClients(new Rows(), GUID), "getTRESSAClients");
        Check.equal(null, SrvSDK.separateClientGroupsByPlatform(new String[] {GUID}), "separateClientGroupsByPlatform");
        Check.throwsExactly(IllegalArgumentException.class, "VantorSrv_GetTRESSASetting(5) returned (-2) 0xfffffffe",
                            () -> SrvSDK.getTRESSASetting(5), "getTRESSASetting");
        Check.throwsExactly(IllegalArgumentException.class, "VantorSrv_GetPathInfo(1) returned (-2) 0xfffffffe",
                            () -> SrvSDK.getPathInfo(1, "Zelk"), "getPathInfo");
        // The callback is looked at before the object is made; the machine's
        // own error for the missing method reaches the caller.
        Check.throwsExactly(NoSuchMethodError.class,
                            "Ljava/lang/Object;.add(Ljava/lang/String;Ljava/lang/String;Ljava/lang/String;"
                                + "Ljava/lang/String;I)Z",
                            () -> SrvSDK.getTRESSAClients(new Object(), GUID), "a callback without add");
    }

    // A callback whose add throws.
    public static final class Throwing {
        public boolean add(String guid, String name) {
            throw new IllegalStateException("stop at " + name);
        }
    }

    private static void show(String what, Object value) {
        System.out.println(what + ": " + value);
    }

    private static String units(String text) {
        if (text == null)
            return "null";
        StringBuilder units = new StringBuilder();
        for (char unit : text.toCharArray())
            units.append(String.format("%04x ", (int) unit));
        return units.toString().trim();
    }

    // The SDK server that the broker starts, against the manager stand-in:
    // what each method gives is shown for the driver to compare.
    static void server() {
        long session = SrvSDK.createDeployingSession("ZelkAddon");
        show("session open", session != 0);
        show("add A", SrvSDK.addClientInDeployingSession(session, "a1b2c3d4-0000-1111-2222-333344445555"));
        show("add B", SrvSDK.addClientInDeployingSession(session, "a1b2c3d4-0000-1111-2222-666677778888"));
        Check.throwsExactly(IllegalArgumentException.class, "Unknown platofrm-id",
                            () -> SrvSDK.closeDeployingSessionAndSendCommandByPlatform(session, 2), "platform 2");
        show("close", SrvSDK.closeDeployingSessionAndSendCommand(session));

        Rows domains = new Rows();
        show("domains result", SrvSDK.getTRESSADomains(domains));
        show("domains", domains.rows);
        Rows tree = new Rows(true, false, true);
        show("tree result", SrvSDK.getTRESSADomainsM(tree));
        show("tree", tree.rows);
        Rows clients = new Rows();
        show("clients result", SrvSDK.getTRESSAClients(clients, "11111111-1111-1111-1111-111111111111"));
        show("clients", clients.rows);
        Check.throwsExactly(IllegalStateException.class, "stop at Sales",
                            () -> SrvSDK.getTRESSADomains(new Throwing()), "a throwing add");
        java.util.HashMap groups = SrvSDK.separateClientGroupsByPlatform(new String[] {
            "c0000000-0000-0000-0000-000000000007", "11111111-1111-1111-1111-111111111111"});
        for (Object key : new java.util.TreeMap<Object, Object>(groups).keySet())
            show("group " + key + " (" + key.getClass().getName() + ")", java.util.Arrays.toString((String[]) groups.get(key)));
        show("path", SrvSDK.getPathInfo(1, "Zelk"));
        show("setting", units(SrvSDK.getTRESSASetting(5)));
        String header = SrvSDK.getHTTPHeader(0);
        show("header length", header == null ? -1 : header.length());
        show("live session", SrvSDK.hasLoginSessionExpired("123", "K3yOfSession123", false));
        show("unknown session", SrvSDK.hasLoginSessionExpired("456", "K3yOfSession123", true));
    }

    // Counts the rows it is given.
    public static final class Counter {
        int rows;

        public boolean add(String guid, String name, String address, String fourth, int platform) {
            ++rows;
            return true;
        }
    }

    static void manyClients() {
        Counter counter = new Counter();
        show("clients result", SrvSDK.getTRESSAClients(counter, "11111111-1111-1111-1111-111111111111"));
        show("client rows", counter.rows);
    }

    public static void main(String[] args) {
        switch (args[0]) {
        case "manyClients": manyClients(); break;
        case "server": server(); break;
        case "arguments": arguments(); break;
        case "unregistered": unregistered(); break;
        default: Check.fail("no case " + args[0]);
        }
        System.out.println("passed");
    }
}

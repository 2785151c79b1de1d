package zelktest;

import com.quellmark.SrvSDK;
import java.io.BufferedReader;
import java.io.InputStreamReader;

// The update lock through com.quellmark.SrvSDK; the case is the argument.
public final class UpdateLockCases {
    private static final String TIME_OUT = " time-out because other update-session is ongoing.";
    private static final String UNKNOWN = " unknown error during allocate mutex from windows.";

    private static int onThread(java.util.function.IntSupplier call) throws InterruptedException {
        int[] result = {-99};
        Thread thread = new Thread(() -> result[0] = call.getAsInt());
        thread.start();
        thread.join();
        return result[0];
    }

    // Two Java threads share the one owner: the worker thread.
    static void twoThreads(BufferedReader driver) throws Exception {
        Check.equal(0, onThread(SrvSDK::acquireTRESSAUpdateLock), "acquire on thread 1");
        Check.equal(0, onThread(SrvSDK::acquireTRESSAUpdateLock), "acquire on thread 2");
        Check.equal(0, onThread(SrvSDK::releaseTRESSAUpdateLock), "release on thread 1");
        Check.awaitDriver(driver, "held once");
        Check.equal(0, onThread(SrvSDK::releaseTRESSAUpdateLock), "release on thread 2");
        Check.awaitDriver(driver, "released");
        Check.equal(1, SrvSDK.releaseTRESSAUpdateLock(), "release without acquire");
    }

    static void heldElsewhere() {
        Check.throwsExactly(RuntimeException.class, TIME_OUT, SrvSDK::acquireTRESSAUpdateLock, "acquire");
        Check.equal(1, SrvSDK.releaseTRESSAUpdateLock(), "release after the time-out");
    }

    static void abandoned() {
        Check.throwsExactly(Exception.class, UNKNOWN, SrvSDK::acquireTRESSAUpdateLock, "acquire of the abandoned");
        Check.equal(0, SrvSDK.acquireTRESSAUpdateLock(), "acquire after");
        Check.equal(0, SrvSDK.releaseTRESSAUpdateLock(), "release after");
    }

    public static void main(String[] args) throws Exception {
        BufferedReader driver = new BufferedReader(new InputStreamReader(System.in));
        switch (args[0]) {
        case "twoThreads": twoThreads(driver); break;
        case "heldElsewhere": heldElsewhere(); break;
        case "abandoned": abandoned(); break;
        default: Check.fail("no case " + args[0]);
        }
        System.out.println("passed");
    }
}

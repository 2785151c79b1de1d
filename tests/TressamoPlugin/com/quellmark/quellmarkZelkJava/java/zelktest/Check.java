package zelktest;

import java.util.Objects;

// What the test programs check; the first failure ends the program with 1.
public final class Check {
    private Check() {}

    public interface Call {
        Object run() throws Throwable;
    }

    public static void equal(Object expected, Object actual, String what) {
        if (!Objects.equals(expected, actual))
            fail(what + ": expected <" + expected + "> but was <" + actual + ">");
    }

    // The call throws exactly the class with the message.
    public static void throwsExactly(Class<?> type, String message, Call call, String what) {
        try {
            Object result = call.run();
            fail(what + ": returned <" + result + ">, expected " + type.getName() + " \"" + message + "\"");
        } catch (Throwable thrown) {
            equal(type, thrown.getClass(), what + " (class)");
            equal(message, thrown.getMessage(), what + " (message)");
        }
    }

    public static void fail(String text) {
        System.out.println("FAILED: " + text);
        System.out.flush();
        System.exit(1);
    }

    // A line from the test driver, which drives steps that it checks itself.
    public static void awaitDriver(java.io.BufferedReader input, String said) throws java.io.IOException {
        System.out.println(said);
        System.out.flush();
        if (input.readLine() == null)
            fail("the driver went away after " + said);
    }
}

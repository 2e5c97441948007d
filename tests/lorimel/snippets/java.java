package com.example.demo;

import java.util.List;

/**
 * Greets users.
 */
@SuppressWarnings("unchecked")
public final class Greeter implements Runnable {
    private static final int MAX = 0x10;
    private final List<String> names;

    public Greeter(List<String> names) { this.names = names; }

    @Override
    public void run() {
        // greet everyone
        for (String n : names) {
            if (n == null) continue;
            System.out.println("Hello, " + n + "!\n" + 'c' + 1.5f + 10L);
        }
    }
}

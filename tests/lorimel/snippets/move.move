module 0x42::counter {
    // A counter resource
    struct Counter has key { value: u64 }

    public entry fun increment(account: &signer) acquires Counter {
        let c = borrow_global_mut<Counter>(@0x42);
        if (c.value < 100u64) c.value = c.value + 1;
        let msg = b"done";
    }
}

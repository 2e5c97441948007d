// A counter contract
#[starknet::contract]
mod Counter {
    #[storage]
    struct Storage { count: u128 }

    fn increment(ref self: ContractState, step: u128) {
        let current = self.count.read();
        if current < 100 { self.count.write(current + step); }
        let msg = "done";
    }
}

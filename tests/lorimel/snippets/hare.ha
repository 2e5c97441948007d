use fmt;

// Print a few squares
export fn main() void = {
	const n: int = 5;
	for (let i = 0; i < n; i += 1) {
		fmt::printfln("{} squared is {}", i, i * i)!;
	};
	let r = 'x';
	if (n > 2) fmt::println("done")!;
};

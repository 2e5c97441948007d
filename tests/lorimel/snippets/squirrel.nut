// Squirrel table and class
local config = { name = "demo", count = 3 };
class Counter {
    count = 0;
    function tick() { count += 1; return count; }
}
local c = Counter();
foreach (i, v in [1, 2, 3]) print(i + ": " + v + "\n");
if (c.tick() > 0) print("ok " + 1.5);

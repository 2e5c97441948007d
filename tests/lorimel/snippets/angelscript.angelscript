// A counter class
class Counter {
    private int count = 0;
    void tick() {
        count += 1;
        if (count > 3) print("done " + count + "\n");
    }
}
void main() {
    Counter c;
    float f = 1.5f;
    c.tick();
}

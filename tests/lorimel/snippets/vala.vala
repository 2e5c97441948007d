// Hello in Vala
public class Demo : Object {
    public int count { get; set; default = 3; }

    public static int main(string[] args) {
        var d = new Demo();
        for (int i = 0; i < d.count; i++) {
            stdout.printf("Hello %d %c\n", i, 'v');
        }
        return 0;
    }
}

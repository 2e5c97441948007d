package;

// Haxe entry point
class Main {
    @:keep static var count:Int = 3;

    static function main() {
        for (i in 0...count) {
            trace('Hello $i');
        }
        var pi:Float = 3.14;
        trace("pi is " + pi, null);
    }
}

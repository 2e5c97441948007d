package {
    // A sprite that counts
    import flash.display.Sprite;
    public class Counter extends Sprite {
        private var count:int = 0;
        public function tick():void {
            count += 1;
            trace("count " + count, 1.5, null);
        }
    }
}

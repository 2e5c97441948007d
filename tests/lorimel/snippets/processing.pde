// Bouncing ball
float x = 50, speed = 2.5;

void setup() {
  size(400, 200);
}

void draw() {
  background(255);
  ellipse(x, height / 2, 20, 20);
  x += speed;
  if (x > width || x < 0) speed = -speed;
  text("x = " + x, 10, 20);
}

// Blink the built-in LED
const int interval = 500;

void setup() {
  pinMode(LED_BUILTIN, OUTPUT);
  Serial.begin(9600);
}

void loop() {
  digitalWrite(LED_BUILTIN, HIGH);
  delay(interval);
  Serial.println("blink 1.5");
}

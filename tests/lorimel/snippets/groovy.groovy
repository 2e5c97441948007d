// Gradle build script
plugins {
    id 'java'
}

def version = "1.${minor}.0"
dependencies {
    implementation 'org.slf4j:slf4j-api:2.0.9'
    testImplementation "junit:junit:4.13.2"
}

class Greeter {
    String name = 'world'
    def greet(int times = 2) {
        times.times { println "Hello, $name! ${it + 1}\n" }
        return null
    }
}

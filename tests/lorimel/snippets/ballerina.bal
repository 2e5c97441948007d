import ballerina/io;

// Greeting service
public function main() returns error? {
    int count = 3;
    foreach int i in 0 ..< count {
        io:println("Hello ", i, " ", 1.5);
    }
    if count > 2 { return; }
}

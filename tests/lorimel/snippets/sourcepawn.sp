#include <sourcemod>
// Greet players
public Plugin myinfo = { name = "Greeter", version = "1.0" };

public void OnClientPutInServer(int client) {
    int count = 3;
    if (count > 2) {
        PrintToChat(client, "Welcome! %d %f", count, 1.5);
    }
}

// VormRemoteRuntime: lists the VCI modules on the local network, sends one request to a module,
// or relays the web client's extension link to the runtime inside a module.
#include "VormRemoteRuntime/RemoteMain.h"

int main(int argc, char* argv[]) { return RemoteRuntime::RemoteMain(argc, argv); }

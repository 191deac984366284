#pragma once
// The daemon's side of the network agents' framework: its start listener
// ("com.vorlane.nethrel.agents") and the registry's lines in the state dump, on "DATA:".
//
//   startNetworkAgentServices();   // by start-up, once the request server runs
//   stopNetworkAgentServices();    // at shutdown, with the other listeners

// False when the listener's name cannot be taken (logged); the dump is connected either way.
bool startNetworkAgentServices();
void stopNetworkAgentServices();

#pragma once
// The services of subsystems above the radio module that the radio module's start creates: the
// packet-data controller, the system-determination manager and the phone-services control. Each
// owner binds its creation at static initialisation; a step nobody bound creates nothing (a
// program or test without that library).

enum class RadioStartService { kPacketData = 0, kSystemDetermination = 1, kPhoneServices = 2 };

using RadioStartServiceCreator = void (*)();

void bindRadioStartService(RadioStartService service, RadioStartServiceCreator creator);
// Runs the bound creation, if any.
void createRadioStartService(RadioStartService service);

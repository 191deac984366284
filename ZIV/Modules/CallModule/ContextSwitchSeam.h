#pragma once
// The IMS data context's switch between Wi-Fi (iWLAN) and the baseband, as call control asks for
// it (SystemDeterminationManager::switchContextType). The IMS library sits above call control and
// binds itself at static initialisation; unbound, the request is dropped.
//
//   switchImsContextType(false, true);   // to the baseband, forced

using SwitchContextType = void (*)(bool toIWLan, bool force);
void bindSwitchContextType(SwitchContextType switcher);  // null unbinds
void switchImsContextType(bool toIWLan, bool force);

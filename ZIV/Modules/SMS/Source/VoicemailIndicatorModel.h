#pragma once
// The voicemail notification store: the voicemail address the network last announced, whether
// voicemail is available, and the message count with whether it is known. A process-wide object
// that the SMS subsystem installs once it exists; until then there is none (tests install their
// own).

#include <cstdint>
#include <memory>
#include <string>

class VoicemailIndicatorModel {
 public:
  virtual ~VoicemailIndicatorModel() = default;

  // The installed store, or null.
  static std::shared_ptr<VoicemailIndicatorModel> getInstance();
  // Installs `model` (null removes it).
  static void install(std::shared_ptr<VoicemailIndicatorModel> model);

  virtual void setVoicemailUrl(const std::string& url) = 0;
  // The address, empty when none was announced.
  virtual std::string copyVoicemailUrl() = 0;
  virtual bool isVoicemailAvailable() = 0;
  // Whether getVoicemailCount is a real count.
  virtual bool isVoicemailCountValid() = 0;
  virtual int32_t getVoicemailCount() = 0;
};

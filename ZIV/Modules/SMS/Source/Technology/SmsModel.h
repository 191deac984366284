#pragma once
// The SMS message model base. Only the member the daemon core sets exists so far.

#include <cstdint>
#include <string>

namespace sms {

class Model {
 public:
  virtual ~Model() = default;

  bool getFlag() const { return fFlag != 0; }
  // The model's last virtual operation: stores the one-byte flag.
  virtual void setFlag(uint8_t flag) { fFlag = flag; }

 protected:
  Model() = default;

  std::string fName;
  uint8_t fFlag = 0;
};

}  // namespace sms

// The REST value of the registered-network record ("/wd/props/reg_net_info1") read back into the
// record. Nothing is refused: malformed parts fall back to empty cells and zeros.

#include <algorithm>
#include <cstring>

#include "Platform/Vemo/VemoObject.h"
#include "ZIV/Modules/Registration/Includes/Common/RegisteredNetworkInfo.h"

namespace {

bool absent(const vemo::object& v) { return v.isNull() || v.type() == vemo::Type::kNull; }

template <typename Field>
void number(const vemo::dict& d, const char* key, Field& field) {
  field = static_cast<Field>(d.getInt64(key, 0));
}

template <typename Code>
void code(const vemo::dict& d, const char* key, Code& field) {
  field = Code(d.getString(key));
}

// Every field of the cell from `d`, or the empty cell when the value is no dictionary.
template <typename Cell, typename Fill>
void decodeCell(Cell& cell, const vemo::object& value, Fill fill) {
  const vemo::dict d(value);
  cell = Cell{};
  if (!value.isDictionary()) return;
  fill(d, cell);
}

// The fields that GSM, UMTS, TD-SCDMA and LTE cells begin with, in their order.
template <typename Cell>
void networkHead(const vemo::dict& d, Cell& c) {
  number(d, "index", c.fIndex);
  code(d, "mcc", c.fMcc);
  code(d, "mnc", c.fMnc);
  number(d, "bandinfo", c.fBandInfo);
  number(d, "areacode", c.fAreaCode);
  number(d, "cellid", c.fCellId);
}

template <typename Cell>
void position(const vemo::dict& d, Cell& c) {
  number(d, "lat", c.fLatitude);
  number(d, "long", c.fLongitude);
}

template <typename Cell>
void decodeOptional(std::optional<Cell>& slot, const vemo::dict& d, const char* key) {
  const vemo::object v = d.get_value(key);
  if (absent(v)) {
    slot.reset();
    return;
  }
  if (!slot) slot.emplace();
  rest::from_vemo(*slot, v);
}

}  // namespace

namespace rest {

void from_vemo(GsmCell& cell, const vemo::object& value) {
  decodeCell(cell, value, [](const vemo::dict& d, GsmCell& c) {
    networkHead(d, c);
    number(d, "arfcn", c.fArfcn);
    position(d, c);
  });
}

void from_vemo(UmtsCell& cell, const vemo::object& value) {
  decodeCell(cell, value, [](const vemo::dict& d, UmtsCell& c) {
    networkHead(d, c);
    number(d, "uarfcn", c.fUarfcn);
    number(d, "scn", c.fScramblingCode);
    position(d, c);
  });
}

void from_vemo(TdscdmaCell& cell, const vemo::object& value) {
  decodeCell(cell, value, [](const vemo::dict& d, TdscdmaCell& c) {
    networkHead(d, c);
    number(d, "uarfcn", c.fUarfcn);
    number(d, "cell_param", c.fCellParameter);
    position(d, c);
  });
}

void from_vemo(LteCell& cell, const vemo::object& value) {
  decodeCell(cell, value, [](const vemo::dict& d, LteCell& c) {
    networkHead(d, c);
    number(d, "uarfcn", c.fUarfcn);
    number(d, "pid", c.fPhysicalCellId);
    position(d, c);
    number(d, "bandwidth", c.fBandwidth);
  });
}

void from_vemo(Cdma1xCell& cell, const vemo::object& value) {
  decodeCell(cell, value, [](const vemo::dict& d, Cdma1xCell& c) {
    number(d, "index", c.fIndex);
    code(d, "mcc", c.fMcc);
    code(d, "mnc", c.fMnc);
    number(d, "bandclass", c.fBandClass);
    number(d, "chan", c.fChannelNumber);
    number(d, "sid", c.fSid);
    number(d, "nid", c.fNid);
    number(d, "baseid", c.fBaseId);
    position(d, c);
    number(d, "zoneid", c.fZoneId);
    number(d, "pnoffset", c.fPnOffset);
    number(d, "ltmoffset", c.fLteOffset);
    number(d, "daylight", c.fDaylightSavings);
  });
}

void from_vemo(EvdoCell& cell, const vemo::object& value) {
  decodeCell(cell, value, [](const vemo::dict& d, EvdoCell& c) {
    number(d, "index", c.fIndex);
    code(d, "mcc", c.fMcc);
    number(d, "bandclass", c.fBandClass);
    number(d, "chan", c.fChannelNumber);
    const std::vector<uint8_t> sector = d.get_value("sectorid").dataValue();  // empty for another kind
    if (!sector.empty()) std::memcpy(c.fSectorId.data(), sector.data(), std::min(sector.size(), c.fSectorId.size()));
    number(d, "lat", c.fSectorLatitude);
    number(d, "long", c.fSectorLongitude);
    number(d, "pnoffset", c.fPnOffset);
  });
}

void from_vemo(RegisteredNetworkInfo& info, const vemo::object& value) {
  if (!value.isDictionary()) {
    info = RegisteredNetworkInfo{};
    return;
  }
  const vemo::dict d(value);
  info.fRadioAccessTechnology = static_cast<RadioAccessTechnology>(static_cast<int32_t>(d.getInt64("rat", 0)));
  info.fDataMode = static_cast<DataMode>(static_cast<int32_t>(d.getInt64("data_mode", 0)));
  info.fRegistrationStatus = static_cast<RegistrationStatus>(static_cast<int32_t>(d.getInt64("reg_status", 0)));
  decodeOptional(info.fGsmCell, d, "gsm");
  decodeOptional(info.fUmtsCell, d, "umts");
  decodeOptional(info.fTdscdmaCell, d, "tds");
  decodeOptional(info.fLteCell, d, "lte");
  decodeOptional(info.fCdma1xCell, d, "1x");
  decodeOptional(info.fEvdoCell, d, "evdo");
  const vemo::object hdr = d.get_value("hdr");
  if (absent(hdr)) {
    info.fHdrSubnetMaskLength.reset();
  } else {
    info.fHdrSubnetMaskLength = static_cast<uint8_t>(hdr.int64Value(0));
  }
  const vemo::object home = d.get_value("is_home");
  if (absent(home)) {
    info.fIsHomeSystem.reset();
  } else {
    info.fIsHomeSystem = home.boolValue(false);
  }
}

}  // namespace rest

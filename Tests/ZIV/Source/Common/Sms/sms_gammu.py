"""python3-gammu, an independent reading of SMS PDUs, for the codec tests.

  sms_gammu.py decode HEX.. hex PDUs (SMSC field first); prints
                            per PDU: number, text (UTF-8 as hex), coding, 8-bit reference,
                            16-bit reference, part, parts, validity, SMSC number, TPDU length, and for
                            8-bit data the octets read as code page 949 (hex) by Python's codec
                            (tab-separated; "-" where gammu has nothing)
  sms_gammu.py corpus       SMS-DELIVER PDUs that gammu cuts and encodes itself; prints per PDU:
                            hex PDU, number, text (hex), reference, part, parts
  sms_gammu.py split HEX..  texts (UTF-8 as hex); prints per text the UTF-16 lengths of
                            the parts gammu cuts it into (ConcatenatedTextLong), space-separated
"""

import sys

import gammu


GSM = ("@£$¥èéùìòÇ\nØø\rÅåΔ_ΦΓΛΩΠΨΣΘΞÆæßÉ !\"#¤%&'()*+,-./0123456789:;<=>?¡ABCDEFGHIJKLMNOPQRSTUVWXYZ"
       "ÄÖÑÜ§¿abcdefghijklmnopqrstuvwxyzäöñüà\f^{}\\[~]|€")


def h(text):
    # Where gammu reads past the user data (TP-UDL taken as characters with extension
    # characters) the tail is whatever its buffer held, now and then a lone surrogate: pass it
    # through, the tests compare only what lies before it.
    data = text if isinstance(text, bytes) else text.encode("utf-8", "surrogatepass")
    return data.hex() or "-"


def decode(pdus):
    for line in pdus:
        d = gammu.DecodePDU(bytes.fromhex(line))
        udh = d["UDH"]
        smsc = d["SMSC"]
        print("\t".join(str(v) for v in [
            d["Number"] or "-", h(d["Text"] or ""), d["Coding"], udh["ID8bit"], udh["ID16bit"],
            udh["PartNumber"], udh["AllParts"], smsc.get("Validity") or "-", smsc.get("Number") or "-",
            d.get("Length", "-"), h(d["Text"].decode("cp949", "replace")) if isinstance(d["Text"], bytes) else "-"]))


TEXTS = [
    "Hello from the watch, " * 12,                         # default alphabet
    "Braces {} and [brackets] cost two septets: ~|^\\ " * 5,  # extension table
    "Grüße 😀 and more emoji 🎉🎉, then text " * 6,         # UCS-2 with surrogate pairs
]


def corpus(_):
    for text in TEXTS:
        for kind in ("ConcatenatedTextLong", "ConcatenatedTextLong16bit"):
            unicode = any(c not in GSM for c in text)
            parts = gammu.EncodeSMS({"Class": -1, "Unicode": unicode,
                                     "Entries": [{"ID": kind, "Buffer": text}]})
            for part in parts:
                part["Number"] = "+27838890001"
                part["SMSC"] = {"Location": 0, "Number": "+4917000000"}
                part["Type"] = "Deliver"
                pdu = gammu.EncodePDU(part, Layout="Deliver")
                udh = part["UDH"]
                reference = udh["ID16bit"] if kind.endswith("16bit") else udh["ID8bit"]
                print("\t".join(str(v) for v in [
                    pdu.hex(), part["Number"], h(part["Text"]), reference, udh["PartNumber"],
                    udh["AllParts"]]))


def split(texts):
    for line in texts:
        text = bytes.fromhex(line).decode("utf-8")
        unicode = any(c not in GSM for c in text)
        parts = gammu.EncodeSMS({"Class": -1, "Unicode": unicode,
                                 "Entries": [{"ID": "ConcatenatedTextLong", "Buffer": text}]})
        print(" ".join(str(len(p["Text"].encode("utf-16-be")) // 2) for p in parts))


if __name__ == "__main__":
    {"decode": decode, "corpus": corpus, "split": split}[sys.argv[1]](sys.argv[2:])

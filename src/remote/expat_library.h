// libexpat loaded at the first S3 document it reads (a listing, an error), as
// libcurl is loaded at the first URL: a run without one loads neither. Its
// functions are reached through a table.
#pragma once

#include <expat.h>

#include <expected>

#include "tavrel/io_error.h"

namespace tavrel::remote {

// The functions of libexpat that the S3 code calls, by their names less
// "XML_".
struct ExpatLibrary {
  decltype(&XML_ParserCreate) ParserCreate;
  decltype(&XML_ParserFree) ParserFree;
  decltype(&XML_SetUserData) SetUserData;
  decltype(&XML_SetElementHandler) SetElementHandler;
  decltype(&XML_SetCharacterDataHandler) SetCharacterDataHandler;
  decltype(&XML_SetStartDoctypeDeclHandler) SetStartDoctypeDeclHandler;
  decltype(&XML_SetEntityDeclHandler) SetEntityDeclHandler;
  decltype(&XML_SetParamEntityParsing) SetParamEntityParsing;
  decltype(&XML_Parse) Parse;
  decltype(&XML_StopParser) StopParser;
  decltype(&XML_GetErrorCode) GetErrorCode;
  decltype(&XML_ErrorString) ErrorString;
  decltype(&XML_GetCurrentByteIndex) GetCurrentByteIndex;
  decltype(&XML_GetCurrentByteCount) GetCurrentByteCount;
};

// libexpat (libexpat.so.1), loaded on the first call and kept for the rest of
// the run. Fails with Other "S3 listings need libexpat (libexpat.so.1), which
// cannot be loaded: WHY" where it is missing or lacks a function.
[[nodiscard]] std::expected<const ExpatLibrary*, IoError> expat_library();

}  // namespace tavrel::remote

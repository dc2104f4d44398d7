// The spandsp headers in the order they need (g711.h uses bit_operations.h).
#pragma once

#include <cstdint>

#include <spandsp/telephony.h>
#include <spandsp/bit_operations.h>
#include <spandsp/g711.h>
#include <spandsp/g726.h>
#include <spandsp/ima_adpcm.h>
#include <spandsp/lpc10.h>
#include <spandsp/plc.h>

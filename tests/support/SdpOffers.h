// Descriptions that other phones send, shared by the tests that read and
// negotiate them at more than one layer.
#pragma once

namespace testsupport {

// Another phone's offer: audio on 49170 with speex at a dynamic type, PCMA
// and telephone events 0-16, sending only; and a video section at an
// address of its own.
inline constexpr const char *AnotherPhoneOffer =
    "v=0\r\n"
    "o=bob 2890844526 2890844527 IN IP4 10.0.0.7\r\n"
    "s=call\r\n"
    "c=IN IP4 10.0.0.7\r\n"
    "t=0 0\r\n"
    "m=audio 49170 RTP/AVP 97 8 96\r\n"
    "a=rtpmap:97 speex/8000\r\n"
    "a=rtpmap:96 telephone-event/8000\r\n"
    "a=fmtp:96 0-16\r\n"
    "a=sendonly\r\n"
    "m=video 51372 RTP/AVP 31\r\n"
    "c=IN IP4 10.0.0.8\r\n";

}  // namespace testsupport

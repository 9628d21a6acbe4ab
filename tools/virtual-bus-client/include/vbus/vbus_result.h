// Results of the bus client's report I/O and of its socket sends: 0 success, 2 time-out,
// 3 any other failure (a closed connection included). The one definition for the client.
#pragma once

namespace vbus {

inline constexpr int kOk = 0;
inline constexpr int kTimeout = 2;
inline constexpr int kFailure = 3;

}  // namespace vbus

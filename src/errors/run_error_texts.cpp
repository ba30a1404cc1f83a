/*
 * Supplies the text for each error code as one flat table, so a lookup is a plain index with no
 * search. The position in the list is the code: entry 2 reads "File not found" and entry 200 reads
 * "Division by zero". An entry added or left out in the middle moves every later text to a wrong
 * code. A list that is too long fails to compile, but a short one compiles and leaves empty texts
 * at the end. The header's extern declaration gives the const table external linkage, so this
 * include must stay.
 */
#include "errors/run_error_texts.h"

namespace kfetch {

namespace {
// Fills each slot whose code has no text of its own, from single ones such as 0 and 14 to whole
// runs such as 40 to 49 and 241 to 255. These slots have to stay in the list, because they keep
// the later texts at their own codes. To name one of these codes, replace the word in its slot and
// add no line. The view points at a string literal, which lives as long as the program, so the
// copies in the table stay valid. A new wording here changes the text of all unnamed codes at
// once.
constexpr std::string_view unknown = "Unknown";
}

// Operating-system error codes, with the platform's file checks at 100 to 106,
// critical device errors at 150 to 162 and run-time checks from 200 on.
const std::array<std::string_view, 256> runErrorTexts = {
    unknown,                                            // 0
    "Invalid function number",                          // 1
    "File not found",                                   // 2
    "Path not found",                                   // 3
    "Too many open file",                               // 4
    "File access denied",                               // 5
    "Invalid file handle",                              // 6
    "Memory control blocks destroyed",                  // 7
    "Insufficient memory",                              // 8
    "Invalid memory block address",                     // 9
    "Invalid environment",                              // 10
    "Invalid format",                                   // 11
    "Invalid file access code",                         // 12
    "Invalid data",                                     // 13
    unknown,                                            // 14
    "Invalid drive number",                             // 15
    "Cannot remove current directory",                  // 16
    "Not same device for action",                       // 17
    "No more files",                                    // 18
    "Write protect error",                              // 19
    "Invalid unit",                                     // 20
    "Not ready",                                        // 21
    "Invalid device request",                           // 22
    "Data error",                                       // 23
    "Invalid device request parameters",                // 24
    "Seek error",                                       // 25
    "Invalid media type",                               // 26
    "Sector not found",                                 // 27
    "Printer out of paper error",                       // 28
    "Write fault error",                                // 29
    "Read fault error",                                 // 30
    "General failure",                                  // 31
    "Sharing violation",                                // 32
    "Lock violation",                                   // 33
    "Invalid disk change",                              // 34
    "FCB unavailable",                                  // 35
    "System resource exhausted",                        // 36
    "Code page mismatch",                               // 37
    "Out of input",                                     // 38
    "Insufficient disk space",                          // 39
    unknown,                                            // 40
    unknown,                                            // 41
    unknown,                                            // 42
    unknown,                                            // 43
    unknown,                                            // 44
    unknown,                                            // 45
    unknown,                                            // 46
    unknown,                                            // 47
    unknown,                                            // 48
    unknown,                                            // 49
    "Network request not supported",                    // 50
    "Remote computer not listening",                    // 51
    "Duplicate name on network",                        // 52
    "Network path not found",                           // 53
    "Network busy",                                     // 54
    "Network device no longer exists",                  // 55
    "NETBIOS command limit exceeded",                   // 56
    "System error; NETBIOS error",                      // 57
    "Incorrect response from network",                  // 58
    "Unexpected network error",                         // 59
    "Incompatible remote adapter",                      // 60
    "Print queue full",                                 // 61
    "Not enough space for print file",                  // 62
    "Print file was canceled",                          // 63
    "Network name was deleted",                         // 64
    "Access denied",                                    // 65
    "Network device type incorrect",                    // 66
    "Network name not found",                           // 67
    "Network name limit exceeded",                      // 68
    "NETBIOS session limit exceeded",                   // 69
    "Sharing temporarily paused",                       // 70
    "Network request not accepted",                     // 71
    "Print or disk redirection is paused",              // 72
    "Netbeui not loaded",                               // 73
    "Unexpected adapter close",                         // 74
    unknown,                                            // 75
    unknown,                                            // 76
    unknown,                                            // 77
    unknown,                                            // 78
    unknown,                                            // 79
    "File exists",                                      // 80
    "Cannot make directory entry",                      // 81
    unknown,                                            // 82
    "Fail on INT 24",                                   // 83
    "Too many redirections",                            // 84
    "Duplicate redirection",                            // 85
    "Invalid password",                                 // 86
    "Invalid parameter",                                // 87
    "Network data fault",                               // 88
    "Function not supported by network",                // 89
    "Required system component not installed",          // 90
    "Timer service table overflow",                     // 91
    "Timer service table duplicate",                    // 92
    "No items to operate upon",                         // 93
    unknown,                                            // 94
    "Interrupted system call",                          // 95
    unknown,                                            // 96
    unknown,                                            // 97
    unknown,                                            // 98
    unknown,                                            // 99
    "Disk read error",                                  // 100
    "Disk write error",                                 // 101
    "File not assigned",                                // 102
    "File not open",                                    // 103
    "File not open for input",                          // 104
    "File not open for output",                         // 105
    "Invalid numeric format",                           // 106
    "Insert disk b into drive a",                       // 107
    "Drive locked by another process",                  // 108
    "Write on pipe with no reader",                     // 109
    "Open or create failed due expicit fail command",   // 110
    "Too small buffer on system call",                  // 111
    "No enough space on the disk",                      // 112
    "No more search handles",                           // 113
    "Invalid target handle",                            // 114
    "Bad user virtual address",                         // 115
    "Invalid keyboard request",                         // 116
    "Invalid category for DEVIOCTL",                    // 117
    "Invalid verify switch",                            // 118
    "Driver is not of four level",                      // 119
    "Call not implemented",                             // 120
    "Timeout happened from semaphore",                  // 121
    "Insufficient buffer",                              // 122
    "Invalid name",                                     // 123
    "Invalid level",                                    // 124
    "No volume label",                                  // 125
    "Mode not found",                                   // 126
    "Procedure not found",                              // 127
    "Wait no children",                                 // 128
    "Child not complete",                               // 129
    "Invalid handle operation for direct disk access",  // 130
    "Negative offset for seek",                         // 131
    "Seek on device or pipe",                           // 132
    "Target is joined",                                 // 133
    "Object is joined",                                 // 134
    "Object is substituted",                            // 135
    "Object not joined",                                // 136
    "Object not substituted",                           // 137
    "Join to join",                                     // 138
    "Subst to subst",                                   // 139
    "Join to subst",                                    // 140
    "Subst to join",                                    // 141
    "Drive busy",                                       // 142
    "Same drive",                                       // 143
    "Not root directory",                               // 144
    "Directory not empty",                              // 145
    "Path is substituted",                              // 146
    "Path is joined",                                   // 147
    "Path busy",                                        // 148
    "Target is substituted",                            // 149
    "Disk is write-protected",                          // 150
    "Bad drive request struct length",                  // 151
    "Drive not ready",                                  // 152
    "Invalid format of list",                           // 153
    "CRC error in data",                                // 154
    "Too many TCBs",                                    // 155
    "Disk seek error",                                  // 156
    "Unknown media type",                               // 157
    "Sector Not Found",                                 // 158
    "Printer out of paper",                             // 159
    "Device write fault",                               // 160
    "Device read fault",                                // 161
    "Hardware failure",                                 // 162
    "Uncertain media",                                  // 163
    "Max THRDs reached",                                // 164
    "Monitors not supported",                           // 165
    unknown,                                            // 166
    unknown,                                            // 167
    unknown,                                            // 168
    unknown,                                            // 169
    unknown,                                            // 170
    unknown,                                            // 171
    unknown,                                            // 172
    unknown,                                            // 173
    unknown,                                            // 174
    unknown,                                            // 175
    unknown,                                            // 176
    unknown,                                            // 177
    unknown,                                            // 178
    unknown,                                            // 179
    "Invalid segment number",                           // 180
    "Invalid callgate",                                 // 181
    "Invalid ordinal",                                  // 182
    "Already exists",                                   // 183
    "No child process",                                 // 184
    "Child alive nowait",                               // 185
    "Invalid flag number",                              // 186
    "Semaphore not found",                              // 187
    "Invalid starting CODESEG",                         // 188
    "Invalid STACKSEG",                                 // 189
    "Invalid module type",                              // 190
    "Invalid EXE-signature",                            // 191
    "EXE marked as invalid",                            // 192
    "Bad EXE format",                                   // 193
    "Iterated data exceeds 64K",                        // 194
    "Invalid MINALLOCSIZE",                             // 195
    "Dynamic link from invalid ring",                   // 196
    "IOPL not enabled",                                 // 197
    "Invalid segment DPL",                              // 198
    "AUTODATASEF exceeds 64K",                          // 199
    "Division by zero",                                 // 200
    "Range check error",                                // 201
    "Stack overflow error",                             // 202
    "Heap overflow error",                              // 203
    "Invalid pointer operation",                        // 204
    "Floating point overflow",                          // 205
    "Floating point underflow",                         // 206
    "Invalid floating point operation",                 // 207
    "Overlay manager not installed",                    // 208
    "Overlay file read error",                          // 209
    "Object not initialized",                           // 210
    "Call to abstract method",                          // 211
    "Stream registration error",                        // 212
    "Collection index out of range",                    // 213
    "Collection overflow error",                        // 214
    "Arithmetic overflow error",                        // 215
    "General Protection fault",                         // 216
    unknown,                                            // 217
    unknown,                                            // 218
    unknown,                                            // 219
    unknown,                                            // 220
    unknown,                                            // 221
    unknown,                                            // 222
    unknown,                                            // 223
    unknown,                                            // 224
    unknown,                                            // 225
    unknown,                                            // 226
    unknown,                                            // 227
    unknown,                                            // 228
    unknown,                                            // 229
    "Non-existent pipe or invalid operation",           // 230
    "Specified pipe busy",                              // 231
    "No data on non-blocking read",                     // 232
    "Pipe disconnected by Server",                      // 233
    "More data available",                              // 234
    unknown,                                            // 235
    unknown,                                            // 236
    unknown,                                            // 237
    unknown,                                            // 238
    unknown,                                            // 239
    "Session was canceled",                             // 240
    unknown,                                            // 241
    unknown,                                            // 242
    unknown,                                            // 243
    unknown,                                            // 244
    unknown,                                            // 245
    unknown,                                            // 246
    unknown,                                            // 247
    unknown,                                            // 248
    unknown,                                            // 249
    unknown,                                            // 250
    unknown,                                            // 251
    unknown,                                            // 252
    unknown,                                            // 253
    unknown,                                            // 254
    unknown,                                            // 255
};

}  // namespace kfetch

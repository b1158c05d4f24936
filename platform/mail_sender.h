#pragma once
// The mail library: builds a MIME message and sends it over SMTP (libcurl), plainly,
// with STARTTLS or as SMTPS. Every function accepts null texts as "". A failing function
// with an error buffer writes its error text there (at most kMailErrorSize bytes with the
// terminating zero) and returns 0; on success it returns 1 and leaves the buffer alone.
#include <cstddef>
#include <cstdint>
#include <string>

constexpr size_t kMailErrorSize = 512;

struct mail_message;  // opaque
struct mail_sender;   // opaque

// --- message ---
mail_message* create_mail_message();
void free_mail_message(mail_message* message);
// `to` and `cc` hold addresses separated by ";" or ",", each "addr" or "Name <addr>".
// CR and LF are taken out of every value, so no value can add a header.
void set_mail_message_header(mail_message* message, const char* sender, const char* to, const char* cc,
                             const char* subject);
void set_mail_message_body(mail_message* message, const char* body);
// Reads the file now; it is sent base64-encoded under its own file name.
int set_mail_message_attachment(mail_message* message, const char* path, char* error);

// --- sender ---
mail_sender* create_mail_sender();
void free_mail_sender(mail_sender* sender);  // also disconnects
void set_mail_sender_server(mail_sender* sender, const char* server, int32_t port);
// auth: log in (AUTH PLAIN or LOGIN) with account and password. ssl: port 465 speaks
// SMTPS, any other port must offer STARTTLS; certificates are verified.
void set_mail_sender_account_info(mail_sender* sender, bool auth, bool ssl, const char* account,
                                  const char* password);
// Trusts the certificates in this file instead of the system's (a private CA).
void set_mail_sender_ca_file(mail_sender* sender, const char* path);
// Opens the session (greeting, EHLO, STARTTLS, AUTH) and keeps it for mail_sender_send.
int mail_sender_connect(mail_sender* sender, char* error);
// Every To and Cc address gets an RCPT; one refused address fails the send. The error
// text holds the server's reply, e.g. "551 User not local; please try <forward-path>".
int mail_sender_send(mail_sender* sender, mail_message* message, char* error);
int mail_sender_disconnect(mail_sender* sender, char* error);
// The last reply the server gave (all lines of it joined by a blank), e.g. "250 OK".
std::string mail_sender_last_reply(const mail_sender* sender);

// The raw message as it goes over the wire (CR LF line ends). Date and Message-ID are
// fixed when the message is created.
std::string mail_message_text(const mail_message* message);

// The account test: sends a test mail from `sender` to `recipient` (and `cc`, when not
// empty) with these settings. authType 0 sends without logging in, 1 and 2 log in.
// Returns 1 when the server took the mail; `outcome`, when given, receives a text for
// the user either way, with the server's reply.
int open_mail_test(const char* server, int32_t port, int32_t authType, int32_t ssl, const char* account,
                   const char* password, const char* recipient, const char* cc, const char* sender,
                   std::string* outcome = nullptr);

#!/usr/bin/env bash
# Real mail servers for the integration tests, on 127.0.0.1 inside the
# isolated network namespace (run as root; packages: scripts/deps/mail.txt):
#   POP3 (dovecot) on 110 (STLS offered) and 995 (implicit TLS),
#   SMTP (postfix, logins checked by dovecot) on 25 (STARTTLS offered, login
#   after it) and 465 (implicit TLS); mail to $MAIL_USER@localhost lands in the
#   POP3 mailbox, other local names are refused, nothing goes further.
# A test authority and a server certificate for "localhost" are made in the
# state folder and trusted by nobody but the tests, which read the account
# (user, password, authority file, ports) from $STATE/account.ini.
#
#   scripts/services/mail.sh start [--messages N]   (N sample messages, default 3)
#   scripts/services/mail.sh stop
set -euo pipefail

STATE="${VESTREL_MAIL_DIR:-/tmp/vestrel-mail-services}"
MAIL_USER=vestrel
MAILBOX_OWNER=mail # postfix delivers and dovecot reads as this system user

log() { echo "mail.sh: $*" >&2; }

make_certificates() {
  local dir="$STATE/tls"
  mkdir -p "$dir"
  openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 2 \
    -subj "/CN=Mail Test Authority" -keyout "$dir/ca.key" -out "$dir/ca.pem" \
    -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign" 2>/dev/null
  openssl req -new -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes \
    -subj "/CN=localhost" -keyout "$dir/server.key" -out "$dir/server.csr" 2>/dev/null
  printf 'subjectAltName=DNS:localhost,IP:127.0.0.1\nextendedKeyUsage=serverAuth\n' > "$dir/server.ext"
  openssl x509 -req -in "$dir/server.csr" -CA "$dir/ca.pem" -CAkey "$dir/ca.key" -CAcreateserial \
    -days 2 -extfile "$dir/server.ext" -out "$dir/server.pem" 2>/dev/null
  chmod 600 "$dir/ca.key" "$dir/server.key"
}

# Sample messages 1..count, each distinct by its number, with lines that start
# with a dot to check dot-stuffing end to end. Zero-padded file names keep the
# mailbox order equal to the numbering.
fill_mailbox() {
  local count=$1 maildir="$STATE/mail/$MAIL_USER/Maildir"
  mkdir -p "$maildir"/{cur,new,tmp}
  awk -v count="$count" -v dir="$maildir/cur" -v user="$MAIL_USER" 'BEGIN {
    for (n = 1; n <= count; n++) {
      file = sprintf("%s/%010d.sample:2,S", dir, n)
      printf "From: Sender %d <sender%d@example.org>\r\nTo: %s@localhost\r\n", n, n, user > file
      printf "Subject: Sample message %d\r\nDate: Thu, 05 Mar 2015 14:07:09 +0000\r\n", n > file
      printf "Message-ID: <sample-%d@example.org>\r\n", n > file
      printf "MIME-Version: 1.0\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n" > file
      printf "Body of sample message %d.\r\n.A line that starts with a dot.\r\n.\r\nEnd.\r\n", n > file
      close(file)
    }
  }'
  chown -R "$MAILBOX_OWNER:$MAILBOX_OWNER" "$STATE/mail"
}

write_dovecot_config() {
  local dir="$STATE/dovecot"
  mkdir -p "$dir/run"
  printf '%s:%s\n' "$MAIL_USER" "$PASSWORD_HASH" > "$dir/users"
  chmod 640 "$dir/users"
  chgrp dovecot "$dir/users"
  cat > "$dir/dovecot.conf" <<CONF
base_dir = $dir/run
state_dir = $dir/run
log_path = $STATE/dovecot.log
protocols = pop3
listen = 127.0.0.1
ssl = yes
ssl_cert = <$STATE/tls/server.pem
ssl_key = <$STATE/tls/server.key
ssl_min_protocol = TLSv1.2
auth_mechanisms = plain login
# Tests of refused logins need no brake: no delay, no growing penalty.
auth_failure_delay = 0
service anvil {
  unix_listener anvil-auth-penalty {
    mode = 0
  }
}
service auth {
  unix_listener auth-client {
    mode = 0660
    user = postfix
    group = postfix
  }
}
passdb {
  driver = passwd-file
  args = scheme=SHA512-CRYPT $dir/users
}
userdb {
  driver = static
  args = uid=$MAILBOX_OWNER gid=$MAILBOX_OWNER home=$STATE/mail/%u
}
first_valid_uid = $(id -u "$MAILBOX_OWNER")
mail_location = maildir:~/Maildir
pop3_uidl_format = %08Xu%08Xv
service pop3-login {
  inet_listener pop3 {
    port = 110
  }
  inet_listener pop3s {
    port = 995
    ssl = yes
  }
}
CONF
}

# Postfix's queue layout, as its own installer makes it.
make_postfix_queue() {
  local queue=$1 sub
  install -d -o root -m 755 "$queue" "$queue/pid"
  for sub in active bounce corrupt defer deferred flush hold incoming private saved trace; do
    install -d -o postfix -m 700 "$queue/$sub"
  done
  install -d -o postfix -g postdrop -m 730 "$queue/maildrop"
  install -d -o postfix -g postdrop -m 710 "$queue/public"
}

write_postfix_config() {
  local dir="$STATE/postfix"
  # Queue and data stay out of the configuration folder, which must be root's alone.
  mkdir -p "$dir" "$STATE/postfix-data"
  chown postfix "$STATE/postfix-data"
  make_postfix_queue "$STATE/postfix-queue"
  printf '%s@localhost %s/Maildir/\n' "$MAIL_USER" "$MAIL_USER" > "$dir/mailboxes"
  cat > "$dir/main.cf" <<CONF
compatibility_level = 3.6
queue_directory = $STATE/postfix-queue
data_directory = $STATE/postfix-data
mail_owner = postfix
setgid_group = postdrop
maillog_file_prefixes = $STATE
maillog_file = $STATE/postfix.log
inet_interfaces = 127.0.0.1
inet_protocols = ipv4
myhostname = localhost
mydestination =
mynetworks = 127.0.0.1/32
biff = no
# Mail for the test user lands in its mailbox; nothing is ever sent further.
virtual_mailbox_domains = localhost
virtual_mailbox_base = $STATE/mail
virtual_mailbox_maps = texthash:$dir/mailboxes
virtual_uid_maps = static:$(id -u "$MAILBOX_OWNER")
virtual_gid_maps = static:$(id -g "$MAILBOX_OWNER")
virtual_minimum_uid = $(id -u "$MAILBOX_OWNER")
default_transport = error:the test server delivers nowhere else
smtpd_relay_restrictions = permit_sasl_authenticated, reject_unauth_destination
# TLS with the test certificate; login only on a secure connection.
smtpd_tls_cert_file = $STATE/tls/server.pem
smtpd_tls_key_file = $STATE/tls/server.key
smtpd_tls_security_level = may
smtpd_tls_auth_only = yes
smtpd_sasl_auth_enable = yes
smtpd_sasl_type = dovecot
smtpd_sasl_path = $STATE/dovecot/run/auth-client
smtpd_error_sleep_time = 0
# Large attachments (the send benchmark's 100 MiB) are taken and delivered.
message_size_limit = 268435456
virtual_mailbox_limit = 0
CONF
  cat > "$dir/master.cf" <<CONF
smtp      inet  n       -       n       -       -       smtpd
465       inet  n       -       n       -       -       smtpd -o smtpd_tls_wrappermode=yes
pickup    unix  n       -       n       60      1       pickup
cleanup   unix  n       -       n       -       0       cleanup
qmgr      unix  n       -       n       300     1       qmgr
rewrite   unix  -       -       n       -       -       trivial-rewrite
bounce    unix  -       -       n       -       0       bounce
defer     unix  -       -       n       -       0       bounce
trace     unix  -       -       n       -       0       bounce
verify    unix  -       -       n       -       1       verify
flush     unix  n       -       n       1000?   0       flush
proxymap  unix  -       -       n       -       -       proxymap
showq     unix  n       -       n       -       -       showq
error     unix  -       -       n       -       -       error
retry     unix  -       -       n       -       -       error
discard   unix  -       -       n       -       -       discard
virtual   unix  -       n       n       -       -       virtual
anvil     unix  -       -       n       -       1       anvil
scache    unix  -       -       n       -       1       scache
tlsmgr    unix  -       -       n       1000?   1       tlsmgr
postlog   unix-dgram n  -       n       -       1       postlogd
CONF
  # Postfix waits while its configuration looks freshly edited.
  touch -d '-1 minute' "$dir/main.cf" "$dir/master.cf"
}

wait_for_ports() {
  local port tries
  for port in "$@"; do
    for ((tries = 0; tries < 100; tries++)); do
      (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && break
      sleep 0.05
    done
    ((tries < 100)) || { log "nothing listens on port $port; see $STATE/*.log"; return 1; }
  done
}

start() {
  local messages=3
  if [[ "${1:-}" == --messages ]]; then
    messages=${2:?--messages needs a count}
    [[ "$messages" =~ ^[0-9]+$ ]] || { log "--messages needs a whole number, not \"$messages\""; return 2; }
  fi
  if [[ "${VESTREL_ISOLATED:-}" != 1 ]]; then
    log "run inside the isolated namespace: scripts/isolated $0 start"
    return 1
  fi
  for program in dovecot postfix openssl; do
    if ! command -v "$program" >/dev/null; then
      log "$program is missing (scripts/install-deps installs it); the mail server tests will be skipped"
      return 0
    fi
  done
  stop
  mkdir -p "$STATE"
  chmod 755 "$STATE"
  local password
  password=$(openssl rand -hex 12)
  PASSWORD_HASH=$(openssl passwd -6 "$password")
  make_certificates
  fill_mailbox "$messages"
  write_dovecot_config
  write_postfix_config

  dovecot -c "$STATE/dovecot/dovecot.conf" </dev/null >>"$STATE/dovecot.log" 2>&1
  touch "$STATE/postfix-queue/quick-start" # the queue is laid out already: skip the slow checks
  postfix -c "$STATE/postfix" start </dev/null >>"$STATE/postfix.log" 2>&1
  wait_for_ports 110 995 25 465

  cat > "$STATE/account.ini" <<INI
[account]
host=localhost
user=$MAIL_USER
password=$password
address=$MAIL_USER@localhost
caFile=$STATE/tls/ca.pem
pop3Port=110
pop3sPort=995
smtpPort=25
smtpsPort=465
messages=$messages
INI
  log "POP3 on 110/995 and SMTP on 25/465 are up; account in $STATE/account.ini"
}

# True while a process of the group is alive (zombies waiting to be reaped do not count).
group_alive() {
  ps -e -o pgid=,stat= | awk -v group="$1" '$1 == group && $2 !~ /^Z/ { found = 1 } END { exit !found }'
}

# Ends a server and every process it started: each master leads its own
# process group, so the group is signalled as a whole.
stop_process_group() {
  local file=$1 group tries
  [[ -f "$file" ]] || return 0
  group=$(tr -d ' \n' < "$file")
  rm -f "$file"
  # A group of 0 or 1 would signal this shell's own group or every process.
  [[ "$group" =~ ^[0-9]+$ ]] && ((10#$group > 1)) || return 0
  kill -TERM -- "-$group" 2>/dev/null || return 0
  for ((tries = 0; tries < 40; tries++)); do
    group_alive "$group" || return 0
    sleep 0.05
  done
  kill -KILL -- "-$group" 2>/dev/null || true
}

stop() {
  [[ -d "$STATE" ]] || return 0
  stop_process_group "$STATE/dovecot/run/master.pid"
  stop_process_group "$STATE/postfix-queue/pid/master.pid"
  rm -rf "$STATE"
}

case "${1:-}" in
  start) shift; start "$@" ;;
  stop) stop ;;
  *) echo "usage: $0 start [--messages N] | stop" >&2; exit 2 ;;
esac

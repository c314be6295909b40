#!/bin/sh
# A private CUPS server for tests: its own cupsd from a temporary server root, listening only
# on a local socket inside that folder, with one cups-pdf queue that writes the PDF of every
# job into a given folder. The queue converts each job the usual way (pdftopdf, pdftops, then
# Ghostscript inside cups-pdf); that round trip keeps pages, sizes and the places of words, but
# the letters of embedded fonts may come back as other characters. Nothing of the system's own CUPS configuration is used or changed,
# except the queue's cups-pdf settings file, which cups-pdf reads from /etc/cups only
# (/etc/cups/cups-pdf-<queue>.conf; removed again by stop).
#
#   cupsd-sandbox.sh start DIR OUTDIR [QUEUE]
#       DIR     an empty or new folder for the server (configuration, spool, logs, socket); it
#               and the folders above it must be searchable by others (the filters run as lp)
#       OUTDIR  where the queue writes its PDF files (created)
#       QUEUE   the queue's name (default: corvane_pdf_<number>)
#     On success prints two lines and exits 0:
#       CUPS_SERVER=DIR/cups.sock     (export it; lp, lpstat and Qt's QPrinter then use the server)
#       QUEUE=<name>                  (also the server's default printer)
#     Exits 77 with the reason on standard error when the server cannot run here (no cupsd, no
#     cups-pdf backend, cups-pdf needs root), 1 on any other failure (log: DIR/log/error_log).
#   cupsd-sandbox.sh stop DIR
#       Stops the server started in DIR and removes the queue's settings file.
#
# Example:
#   eval "$(tests/tools/cupsd-sandbox.sh start /tmp/cups /tmp/cups-out)"; export CUPS_SERVER
#   lp -d "$QUEUE" file.pdf; ...; tests/tools/cupsd-sandbox.sh stop /tmp/cups

set -u

skip() { echo "cupsd-sandbox: $*" >&2; exit 77; }
fail() { echo "cupsd-sandbox: $*" >&2; [ -n "${DIR:-}" ] && stop_server "$DIR"; exit 1; }

stop_server() {
    d=$1
    if [ -f "$d/cupsd.pid" ]; then
        pid=$(cat "$d/cupsd.pid")
        if kill "$pid" 2>/dev/null; then
            i=0
            while kill -0 "$pid" 2>/dev/null && [ $i -lt 50 ]; do sleep 0.1; i=$((i + 1)); done
            kill -9 "$pid" 2>/dev/null
        fi
        rm -f "$d/cupsd.pid"
    fi
    if [ -f "$d/queue" ]; then
        q=$(cat "$d/queue")
        rm -f "/etc/cups/cups-pdf-$q.conf"
        rm -f "$d/queue"
    fi
}

cmd=${1:-}
case "$cmd" in
start)
    [ $# -ge 3 ] || { echo "usage: $0 start DIR OUTDIR [QUEUE]" >&2; exit 2; }
    DIR=$(realpath -m "$2")
    OUT=$(realpath -m "$3")
    QUEUE=${4:-corvane_pdf_$$}
    CUPSD=$(command -v cupsd || echo /usr/sbin/cupsd)
    [ -x "$CUPSD" ] || skip "cupsd is not installed (package cups)"
    [ -e /usr/lib/cups/backend/cups-pdf ] || skip "the cups-pdf backend is not installed (package printer-driver-cups-pdf)"
    PPD=/usr/share/ppd/cups-pdf/CUPS-PDF_noopt.ppd
    [ -f "$PPD" ] || skip "the cups-pdf PPD is missing ($PPD)"
    # cups-pdf runs only as root (it hands the files to the job's owner); cupsd runs backends as
    # root only when it runs as root itself.
    [ "$(id -u)" -eq 0 ] || skip "cups-pdf needs root and this user is $(id -un)"
    [ -w /etc/cups ] || skip "/etc/cups is not writable, cups-pdf cannot be given its queue settings"
    case "$QUEUE" in *[!A-Za-z0-9_]*|"") fail "bad queue name '$QUEUE'";; esac

    p=$(dirname "$DIR")
    while [ "$p" != "/" ]; do
        if [ -d "$p" ] && [ -z "$(find "$p" -maxdepth 0 -perm -o+x)" ]; then
            fail "$p is not searchable by others; the server's filters (user lp) could not reach $DIR"
        fi
        p=$(dirname "$p")
    done
    mkdir -p "$DIR/root/ppd" "$DIR/spool/tmp" "$DIR/cache" "$DIR/state/certs" "$DIR/log" "$OUT" || fail "cannot create $DIR"
    chmod 0755 "$DIR" "$DIR/root" "$DIR/cache" "$DIR/state" "$DIR/log"
    chmod 0710 "$DIR/spool"
    chmod 1777 "$DIR/spool/tmp" "$OUT"
    SOCK="$DIR/cups.sock"
    cat >"$DIR/root/cupsd.conf" <<CONF
LogLevel info
Listen $SOCK
Browsing No
BrowseLocalProtocols none
WebInterface No
DefaultAuthType None
DefaultEncryption Never
MaxJobs 100
PreserveJobFiles No
<Location />
  Order allow,deny
  Allow all
</Location>
<Location /admin>
  Order allow,deny
  Allow all
</Location>
<Policy default>
  <Limit All>
    Order allow,deny
    Allow all
  </Limit>
</Policy>
CONF
    cat >"$DIR/root/cups-files.conf" <<CONF
ServerRoot $DIR/root
RequestRoot $DIR/spool
TempDir $DIR/spool/tmp
CacheDir $DIR/cache
StateDir $DIR/state
ErrorLog $DIR/log/error_log
AccessLog $DIR/log/access_log
PageLog $DIR/log/page_log
ServerBin /usr/lib/cups
DataDir /usr/share/cups
User lp
Group lp
SystemGroup root
Sandboxing Relaxed
FileDevice No
CONF
    cat >"/etc/cups/cups-pdf-$QUEUE.conf" <<CONF || fail "cannot write /etc/cups/cups-pdf-$QUEUE.conf"
Out $OUT
AnonDirName $OUT
UserPrefix
Label 0
TitlePref 1
Log $DIR/log
LogType 3
Grp root
CONF
    echo "$QUEUE" >"$DIR/queue"
    "$CUPSD" -f -c "$DIR/root/cupsd.conf" -s "$DIR/root/cups-files.conf" >"$DIR/log/cupsd.out" 2>&1 &
    echo $! >"$DIR/cupsd.pid"
    i=0
    until [ -S "$SOCK" ] && lpstat -h "$SOCK" -r >/dev/null 2>&1; do
        kill -0 "$(cat "$DIR/cupsd.pid")" 2>/dev/null || fail "cupsd stopped: $(tail -5 "$DIR/log/cupsd.out" "$DIR/log/error_log" 2>/dev/null)"
        i=$((i + 1))
        [ $i -lt 100 ] || fail "cupsd does not answer on $SOCK"
        sleep 0.1
    done
    lpadmin -h "$SOCK" -p "$QUEUE" -E -v "cups-pdf:/$QUEUE" -P "$PPD" >"$DIR/log/lpadmin.out" 2>&1 ||
        fail "lpadmin: $(cat "$DIR/log/lpadmin.out")"
    lpadmin -h "$SOCK" -d "$QUEUE" >>"$DIR/log/lpadmin.out" 2>&1 || fail "lpadmin -d: $(cat "$DIR/log/lpadmin.out")"
    echo "CUPS_SERVER=$SOCK"
    echo "QUEUE=$QUEUE"
    ;;
stop)
    [ $# -ge 2 ] || { echo "usage: $0 stop DIR" >&2; exit 2; }
    stop_server "$(realpath -m "$2")"
    ;;
*)
    echo "usage: $0 start DIR OUTDIR [QUEUE] | stop DIR" >&2
    exit 2
    ;;
esac

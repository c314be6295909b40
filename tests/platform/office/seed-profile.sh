#!/bin/sh
# Makes the seeded office profile once: a first start does the profile's first-start work.
soffice="$1"
seed="$2"
[ -f "$seed/user/registrymodifications.xcu" ] && exit 0
rm -rf "$seed.new"
"$soffice" --headless --norestore --terminate_after_init "-env:UserInstallation=file://$seed.new" \
    > /dev/null 2>&1 < /dev/null
[ -f "$seed.new/user/registrymodifications.xcu" ] || { echo "the office made no profile"; exit 1; }
rm -rf "$seed"
mv "$seed.new" "$seed"

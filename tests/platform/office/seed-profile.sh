#!/bin/sh
# Makes a seeded office profile once: a first start does the profile's first-start work. The
# profile is then marked as set up by the installed version: a headless office never records
# that itself, and on a profile without it every start spends seconds of processor time
# checking its drawing again.
soffice="$1"
seed="$2"
[ -f "$seed/user/registrymodifications.xcu" ] && exit 0
rm -rf "$seed.new"
"$soffice" --headless --norestore --terminate_after_init "-env:UserInstallation=file://$seed.new" \
    > /dev/null 2>&1 < /dev/null
settings="$seed.new/user/registrymodifications.xcu"
[ -f "$settings" ] || { echo "the office made no profile"; exit 1; }
version=$("$soffice" --version 2>/dev/null | sed -n 's/^[A-Za-z]* \([0-9][0-9]*\.[0-9][0-9]*\).*/\1/p' | head -n 1)
[ -n "$version" ] || { echo "the office did not tell its version"; exit 1; }
item="<item oor:path=\"/org.openoffice.Setup/Product\"><prop oor:name=\"ooSetupLastVersion\" oor:op=\"fuse\"><value>$version</value></prop></item>"
grep -q 'ooSetupLastVersion' "$settings" ||
    sed -i "s|</oor:items>|$item\n</oor:items>|" "$settings"
grep -q "ooSetupLastVersion.*<value>$version</value>" "$settings" ||
    { echo "the profile could not be marked"; exit 1; }
rm -rf "$seed"
mv "$seed.new" "$seed"

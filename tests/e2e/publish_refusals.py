#!/usr/bin/env python3
"""lunvar-publish refuses what the launcher could not use, and publishes nothing then.

Usage: publish_refusals.py LUNVAR_PUBLISH DEMO_GAME
"""
import json
import os
import shutil
import subprocess
import sys
import tempfile
import zipfile


def main():
    publish, game = sys.argv[1], sys.argv[2]
    failures = []
    with tempfile.TemporaryDirectory() as tmp:
        def run(*args):
            return subprocess.run([publish, *args], capture_output=True, text=True, timeout=120)

        def folder(name, files):
            path = os.path.join(tmp, name)
            for rel, data in files.items():
                os.makedirs(os.path.dirname(os.path.join(path, rel)), exist_ok=True)
                with open(os.path.join(path, rel), "wb") as f:
                    f.write(data)
            return path

        client = open(game, "rb").read()
        good_zip = os.path.join(tmp, "good.zip")
        with zipfile.ZipFile(good_zip, "w") as z:
            z.writestr("otclient.exe", client)
        broken_zip = os.path.join(tmp, "broken.zip")
        data = bytearray(open(good_zip, "rb").read())
        data[200] ^= 0xFF  # inside the client's stored bytes: the CRC no longer matches
        open(broken_zip, "wb").write(data)
        climbing_zip = os.path.join(tmp, "climbing.zip")
        with zipfile.ZipFile(climbing_zip, "w") as z:
            z.writestr("otclient.exe", client)
            z.writestr("../fora.txt", b"x")

        # (what, arguments, text the refusal must hold)
        game_cases = [
            ("no client at the top", ["--from", folder("noclient", {"bin/otclient.exe": client})], "otclient.exe"),
            ("a Windows device name", ["--from", folder("con", {"otclient.exe": client, "data/CON.txt": b"x"})],
             "CON.txt"),
            ("a name ending in a dot", ["--from", folder("dot", {"otclient.exe": client, "data/mapa.": b"x"})],
             "mapa."),
            ("a damaged archive", ["--from", broken_zip], "descompactar"),
            ("an entry that climbs out", ["--from", climbing_zip], "insegura"),
            ("an archive name with a slash", ["--from", good_zip, "--archive-name", "a/b.zip"], "nome de arquivo"),
        ]
        for what, extra, text in game_cases:
            out = os.path.join(tmp, "out-" + what.replace(" ", "-"))
            proc = run("game", "--version", "1.0.0", "--base-url", "https://127.0.0.1:8443", "--out", out, *extra)
            if proc.returncode != 1 or text not in proc.stderr:
                failures.append(f"game, {what}: exit {proc.returncode}, {proc.stderr.strip()}")
            if os.path.exists(os.path.join(out, "game_version.json")):
                failures.append(f"game, {what}: a record was published")

        # A good archive is published, and a damaged copy of it is caught by verify.
        out = os.path.join(tmp, "good-out")
        proc = run("game", "--version", "1.0.0", "--base-url", "https://127.0.0.1:8443", "--out", out,
                   "--from", good_zip)
        if proc.returncode != 0:
            failures.append("good archive refused: " + proc.stderr)
        else:
            record = json.load(open(os.path.join(out, "game_version.json")))
            archive = os.path.join(out, os.path.basename(record["download_url"]))
            with open(archive, "r+b") as f:
                f.seek(30)
                f.write(b"\xff")
            proc = run("verify", "--dir", out, "--base-url", "https://127.0.0.1:8443")
            if proc.returncode != 1 or "SHA-256 não confere" not in proc.stderr:
                failures.append(f"verify of a damaged archive: exit {proc.returncode}, {proc.stderr.strip()}")

        # A versioned file (archive, index, installer, signature) is never replaced by other bytes:
        # a cache in front would go on serving the old ones for a year. The same bytes again are
        # fine; a refusal changes nothing that was published and leaves no staged file.
        other_zip = os.path.join(tmp, "other.zip")
        with zipfile.ZipFile(other_zip, "w") as z:
            z.writestr("otclient.exe", client)
            z.writestr("leia-me.txt", b"outro")
        subprocess.run(["minisign", "-G", "-W", "-p", os.path.join(tmp, "m.pub"), "-s", os.path.join(tmp, "m.key")],
                       check=True, capture_output=True)
        installer, other_installer = os.path.join(tmp, "setup.exe"), os.path.join(tmp, "setup-other.exe")
        open(installer, "wb").write(b"MZ" + b"\0" * 4096)
        open(other_installer, "wb").write(b"MZ" + b"\1" * 4096)

        def game_again(out, source, version="1.0.0"):
            return run("game", "--version", version, "--base-url", "https://127.0.0.1:8443", "--out", out,
                       "--from", source)

        def launcher_again(out, source, version="0.2.0"):
            return run("launcher", "--version", version, "--base-url", "https://127.0.0.1:8443", "--out", out,
                       "--public-key", os.path.join(tmp, "m.pub"), "--secret-key", os.path.join(tmp, "m.key"),
                       "--installer", source)

        def copied_archive(out):
            copy = os.path.join(tmp, "copied-" + os.path.basename(out) + ".zip")
            shutil.copy(os.path.join(out, "lunvar-game-1.0.0.zip"), copy)
            return copy

        packed_here = folder("packed-here", {"otclient.exe": client, "data/mapa.otbm": b"m" * 5000})
        # (what, first publish, second publish, exit code of the second)
        overwrite_cases = [
            ("game, the same archive packed elsewhere (described otherwise)", lambda o: game_again(o, packed_here),
             lambda o: game_again(o, copied_archive(o)), 0),
            ("game, other bytes under the same version", lambda o: game_again(o, good_zip),
             lambda o: game_again(o, other_zip), 1),
            ("game, the same archive again", lambda o: game_again(o, good_zip), lambda o: game_again(o, good_zip), 0),
            ("game, other bytes as a new version", lambda o: game_again(o, good_zip),
             lambda o: game_again(o, other_zip, "1.0.1"), 0),
            ("launcher, another installer under the same version", lambda o: launcher_again(o, installer),
             lambda o: launcher_again(o, other_installer), 1),
            ("launcher, the same installer again", lambda o: launcher_again(o, installer),
             lambda o: launcher_again(o, installer), 0),
        ]
        for what, first, second, code in overwrite_cases:
            out = os.path.join(tmp, "again-" + what.replace(" ", "-").replace(",", ""))
            proc = first(out)
            if proc.returncode != 0:
                failures.append(f"{what}: the first publish failed: {proc.stderr.strip()}")
                continue
            # Bytes and date of each file: the date makes the server's ETag, which caches and
            # unfinished downloads hold on to.
            def files():
                return {name: (open(os.path.join(out, name), "rb").read(), os.stat(os.path.join(out, name)).st_mtime_ns)
                        for name in os.listdir(out)}

            before = files()
            proc = second(out)
            after = files()
            documents = ("game_version.json", "launcher_update.json")
            changed = sorted(n for n in set(before) | set(after) if before.get(n) != after.get(n)
                             and (code == 1 or (n in before and n not in documents)))
            if proc.returncode != code:
                failures.append(f"{what}: exit {proc.returncode}, {proc.stderr.strip()}")
            elif (code == 1 and "publique uma nova versão" not in proc.stderr) or changed:
                failures.append(f"{what}: {proc.stderr.strip()}; changed: {changed}")

        news_cases = [
            ("not JSON", b"{content: 1}", "não é JSON"),
            ("null", b"null", "null"),
            ("content not a string", b'{"content": 0}', "`content`"),
        ]
        for what, body, text in news_cases:
            path = os.path.join(tmp, "news-" + what.replace(" ", "-") + ".json")
            open(path, "wb").write(body)
            proc = run("news", "--check", path)
            if proc.returncode != 1 or text not in proc.stderr:
                failures.append(f"news, {what}: exit {proc.returncode}, {proc.stderr.strip()}")
        md = os.path.join(tmp, "bad.md")
        open(md, "wb").write(b"# T\xe9tulo em Latin-1\n")
        proc = run("news", "--markdown", md, "--out", os.path.join(tmp, "news-out"))
        if proc.returncode != 1 or "UTF-8" not in proc.stderr:
            failures.append(f"news, not UTF-8: exit {proc.returncode}, {proc.stderr.strip()}")
        md = os.path.join(tmp, "warn.md")
        open(md, "w").write("| a | b |\n\n<b>x</b> ![i](https://x.example/i.png) [l](data:text/html,x)\n")
        proc = run("news", "--markdown", md, "--out", os.path.join(tmp, "news-warn"))
        for text in ("tabelas", "HTML aparece como texto", "imagem não exibida", "link sem destino"):
            if text not in proc.stdout:
                failures.append(f"news warning missing: {text}: {proc.stdout}")

        # Which installed launchers find a release: an MSI alone serves only MSI-installed ones
        # (said plainly), and a release no launcher looks up is refused.
        msi = os.path.join(tmp, "LunvarLauncher_0.2.0_x64.msi")
        open(msi, "wb").write(b"\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1" + b"\0" * 64)
        launcher_cases = [
            # (what, --installer value, exit code, texts in the output)
            ("an MSI alone", msi, 0,
             ["instalado pelo pacote MSI (windows-x86_64-msi): encontra",
              "aviso: o launcher Windows, instalado pelo instalador NSIS não se atualiza"]),
            ("a key no launcher looks up", "darwin-aarch64=" + msi, 1, ["nenhum launcher instalado encontraria"]),
        ]
        for what, installer, code, texts in launcher_cases:
            out = os.path.join(tmp, "launcher-" + what.replace(" ", "-"))
            proc = run("launcher", "--version", "0.2.0", "--base-url", "https://127.0.0.1:8443", "--out", out,
                       "--public-key", os.path.join(tmp, "m.pub"), "--secret-key", os.path.join(tmp, "m.key"),
                       "--installer", installer)
            if proc.returncode != code or any(t not in proc.stdout + proc.stderr for t in texts):
                failures.append(f"launcher, {what}: exit {proc.returncode}, {proc.stdout.strip()} {proc.stderr.strip()}")

        # Signed by hand (no --secret-key): the signature beside the file must carry exactly the
        # comment the launcher will expect for this version under this key, and nothing is
        # published otherwise.
        expected = "LunvarLauncher 0.2.0 windows-x86_64-msi"
        hand_cases = [
            # (what, trusted comment or None for minisign's own, exit code)
            ("for another key", "LunvarLauncher 0.2.0 windows-x86_64-nsis", 1),
            ("for another version", "LunvarLauncher 0.1.9 windows-x86_64-msi", 1),
            ("with a trailing word", expected + " final", 1),
            ("with minisign's own comment", None, 1),
            ("as published", expected, 0),
        ]
        for what, comment, code in hand_cases:
            subprocess.run(["minisign", "-S", "-s", os.path.join(tmp, "m.key"), "-m", msi, "-x", msi + ".minisig",
                            *(["-t", comment] if comment is not None else [])], check=True, capture_output=True,
                           stdin=subprocess.DEVNULL)
            out = os.path.join(tmp, "hand-" + what.replace(" ", "-").replace("'", ""))
            proc = run("launcher", "--version", "0.2.0", "--base-url", "https://127.0.0.1:8443", "--out", out,
                       "--public-key", os.path.join(tmp, "m.pub"), "--installer", msi)
            published = sorted(os.listdir(out)) if os.path.isdir(out) else []
            if proc.returncode != code or (code == 1 and (f'exatamente "{expected}"' not in proc.stderr or published)):
                failures.append(f"launcher signed by hand {what}: exit {proc.returncode}, {published}, "
                                f"{proc.stderr.strip()}")
        # verify compares each entry's comment with the key it stands under: the same signed MSI
        # moved to the plain key is refused.
        manifest_path = os.path.join(tmp, "hand-as-published", "launcher_update.json")
        if os.path.exists(manifest_path):
            manifest = json.load(open(manifest_path))
            manifest["platforms"] = {"windows-x86_64": manifest["platforms"]["windows-x86_64-msi"]}
            json.dump(manifest, open(manifest_path, "w"))
            run("game", "--version", "1.0.0", "--base-url", "https://127.0.0.1:8443", "--out",
                os.path.dirname(manifest_path), "--from", good_zip)
            proc = run("verify", "--dir", os.path.dirname(manifest_path), "--base-url", "https://127.0.0.1:8443",
                       "--public-key", os.path.join(tmp, "m.pub"))
            if proc.returncode != 1 or 'exatamente "LunvarLauncher 0.2.0 windows-x86_64"' not in proc.stderr:
                failures.append(f"verify of an entry moved to another key: exit {proc.returncode}, {proc.stderr.strip()}")

    for f in failures:
        print("FAIL: " + f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())

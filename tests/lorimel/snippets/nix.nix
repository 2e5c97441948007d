# Development shell
{ pkgs ? import <nixpkgs> {} }:

let
  version = "1.2.${toString 3}";
  src = ./src;
in
pkgs.mkShell rec {
  name = "dev-${version}";
  buildInputs = with pkgs; [ gcc cmake ninja ];
  shellHook = ''
    echo "Welcome to ${name}"
  '';
  enableTests = true;
  jobs = 4;
}

// What the command-line tools need of the process, so that tests can run them in place.

export interface CliIo {
  readFile(path: string): Promise<string>;
  out(text: string): void;
  err(text: string): void;
}
